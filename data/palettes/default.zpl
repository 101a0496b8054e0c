#
# ZELK Palette file
#
# The built-in palette of the C64 at factory colour settings, for use as an external palette.
#
# Syntax:
# Red Green Blue Dither
#

# Black
00 00 00 0

# White
FF FF FF 0

# Red
89 40 36 0

# Cyan
7A BF C7 0

# Purple
8A 46 AE 0

# Green
68 A9 41 0

# Blue
3E 31 A2 0

# Yellow
D0 DC 71 0

# Orange
90 5F 25 0

# Brown
5C 47 00 0

# Light Red
BB 77 6D 0

# Dark Grey
55 55 55 0

# Medium Grey
80 80 80 0

# Light Green
AC EA 88 0

# Light Blue
7C 70 DA 0

# Light Grey
AB AB AB 0

