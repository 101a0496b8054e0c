#
# ZELK Palette file
#
# Colours computed from published measurements of the later chip revisions:
# nine luminance levels (in 32nds of white) and hue angles in steps of 22.5 degrees, converted
# from YUV to RGB with a chroma amplitude of 0.15 and re-encoded from a television's gamma of 2.8
# for a display's gamma of 2.2.
#
# Syntax:
# Red Green Blue Dither
#

# Black
00 00 00 0

# White
FF FF FF F

# Red
62 2D 20 5

# Cyan
61 9D AE A

# Purple
68 30 82 6

# Green
4A 86 34 8

# Blue
2C 1F 78 4

# Yellow
B1 C3 5B C

# Orange
68 44 19 6

# Brown
3B 31 00 4

# Light Red
96 5A 4B 8

# Dark Grey
3A 3A 3A 5

# Medium Grey
61 61 61 7

# Light Green
8D D0 73 C

# Light Blue
61 52 B8 7

# Light Grey
8C 8C 8C A

