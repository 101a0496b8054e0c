#
# ZELK Palette file
#
# The two colours of a printer page: a printed dot and the paper.
#
# Syntax:
# Red Green Blue Dither
#

# Black
00 00 00 0

# White
FF FF FF 0
