"""The one palette of all pictures: neutral inks on the pages' dark grounds, one red accent."""

ACCENT = "#FF2D2D"          # the pages' red for active and chosen things
ACCENT_DEEP = "#C41E1E"     # accent while pressed
NORMAL = "#B8BCC4"          # the pages' text grey
HOVER = "#FFFFFF"
DISABLED = "#5A5E66"
WHITE = "#FFFFFF"
INK_DARK = "#16181B"        # cut-outs and shadows
BODY_LIGHT = "#3A3F45"      # device shells
BODY_DARK = "#1C1F22"
EDGE = "#555B62"

# Picture state digit -> glyph colour (1 normal, 2 hover, 3 pressed, 4 disabled, 5 active).
STATE_INK = {1: NORMAL, 2: HOVER, 3: ACCENT_DEEP, 4: DISABLED, 5: ACCENT}


def colours(ink, accent=ACCENT):
    return {"c": ink, "a": accent, "w": WHITE, "d": INK_DARK}
