#
# ZELK Palette file
#
# Colours computed from published measurements of the first chip revision:
# five luminance levels (in 32nds of white) and hue angles in steps of 22.5 degrees, converted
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
51 1F 14 4

# Cyan
83 C2 D4 C

# Purple
8B 4F A6 8

# Green
4A 86 34 8

# Blue
2C 1F 78 4

# Yellow
B1 C3 5B C

# Orange
8B 64 34 8

# Brown
3B 31 00 4

# Light Red
96 5A 4B 8

# Dark Grey
2C 2C 2C 4

# Medium Grey
6A 6A 6A 8

# Light Green
8D D0 73 C

# Light Blue
6A 5A C1 8

# Light Grey
B1 B1 B1 C

