"""Compositions: whole SVG documents for every kind of picture."""

from glyphs import GLYPHS, battery, BOLT, place
from palette import (ACCENT, NORMAL, DISABLED, WHITE, INK_DARK, BODY_LIGHT, BODY_DARK, EDGE,
                     STATE_INK, colours)

FONT = "DejaVu Sans, Liberation Sans, sans-serif"


def svg(w, h, body, view=None):
    view = view or f"0 0 {w} {h}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="{view}">'
            f'{body}</svg>\n')


def stroke_for(box):
    # About 1.5 px for small icons, growing with the size so large ones do not look thin.
    return 1.5 if box <= 24 else round(box / 15, 2)


def icon(name, box, ink, accent=ACCENT):
    """A glyph filling a square picture of `box` pixels, with a small margin."""
    inner = box * 0.92
    off = (box - inner) / 2
    return svg(box, box, place(GLYPHS[name], inner, off, off, stroke_for(box), colours(ink, accent)))


def framed_button(name, w, h, ink, frame=True, accent=ACCENT):
    """A picture button: a thin rounded frame with the glyph centred in it."""
    box = min(h - 8, 18)
    body = ""
    if frame:
        body += (f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="4" fill="#FFFFFF" '
                 f'fill-opacity="0.05" stroke="{NORMAL}" stroke-opacity="0.45"/>')
    body += place(GLYPHS[name], box, (w - box) / 2, (h - box) / 2, 1.5, colours(ink, accent))
    return svg(w, h, body)


def battery_icon(level=None, charging=False, offline=False):
    if offline:
        body = place(battery(0, DISABLED), 24, 0, 0, 1.5, colours(DISABLED))
        body += f'<path d="M4 20.5L20 3.5" stroke="{ACCENT}" stroke-width="1.8" stroke-linecap="round"/>'
        return svg(24, 24, body)
    if charging:
        body = place(battery(0, NORMAL) + BOLT, 24, 0, 0, 1.5, colours(NORMAL))
        return svg(24, 24, body)
    low = level <= 10
    ink = ACCENT if low else NORMAL
    outline = ACCENT if level == 0 else NORMAL
    body = place(battery(level, ink), 24, 0, 0, 1.5, colours(outline))
    return svg(24, 24, body)


def key_marker(number, active):
    """Marker of key `number` on the device picture: a numbered disc (28 x 28)."""
    if active:
        body = (f'<circle cx="14" cy="14" r="13" fill="{ACCENT}" fill-opacity="0.35"/>'
                f'<circle cx="14" cy="14" r="10.5" fill="{ACCENT}" stroke="{WHITE}" stroke-width="1.5"/>')
        ink = WHITE
    else:
        body = (f'<circle cx="14" cy="14" r="10.5" fill="{INK_DARK}" fill-opacity="0.8" '
                f'stroke="{NORMAL}" stroke-width="1.5"/>')
        ink = WHITE
    body += (f'<text x="14" y="18.6" text-anchor="middle" font-family="{FONT}" font-weight="bold" '
             f'font-size="13" fill="{ink}">{number}</text>')
    return svg(28, 28, body)


# --- the mouse of model 0x00710243, top view in a 540 x 450 frame --------------------------
# The key map places the buttons: left at (220, 120), right at (320, 120), wheel centred on
# x 269 from y 65 to 175, DPI button near (264, 185), the two side buttons on the left flank
# at y 192 and y 250.

MOUSE_SHELL = ("M269 26C322 26 352 62 356 122C360 192 366 262 362 332C358 402 320 434 269 434"
               "C218 434 180 402 176 332C172 262 178 192 182 122C186 62 216 26 269 26Z")


def mouse_top_view():
    defs = (
        '<defs>'
        f'<linearGradient id="shell" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{BODY_LIGHT}"/>'
        f'<stop offset="1" stop-color="{BODY_DARK}"/></linearGradient>'
        '<linearGradient id="sheen" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#FFFFFF" stop-opacity="0"/>'
        '<stop offset="0.5" stop-color="#FFFFFF" stop-opacity="0.07"/><stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/>'
        '</linearGradient>'
        f'<radialGradient id="glow"><stop offset="0" stop-color="{ACCENT}" stop-opacity="0.9"/>'
        f'<stop offset="1" stop-color="{ACCENT}" stop-opacity="0"/></radialGradient>'
        f'<clipPath id="clip"><path d="{MOUSE_SHELL}"/></clipPath>'
        '</defs>')
    side = (f'<g fill="{BODY_LIGHT}" stroke="{EDGE}" stroke-width="1.5">'
            '<rect x="164" y="176" width="24" height="34" rx="7"/>'
            '<rect x="165" y="232" width="24" height="38" rx="7"/></g>')
    shell = (f'<path d="{MOUSE_SHELL}" fill="url(#shell)" stroke="{EDGE}" stroke-width="2"/>'
             f'<g clip-path="url(#clip)">'
             # the two main buttons are a shade lighter than the palm
             f'<path d="M170 20H370V204C330 222 208 222 170 204Z" fill="#FFFFFF" fill-opacity="0.05"/>'
             f'<rect x="229" y="20" width="80" height="420" fill="url(#sheen)"/>'
             # accent light bars along both flanks of the palm
             f'<path d="M194 246C189 296 191 346 206 392M344 246C349 296 347 346 332 392" fill="none" '
             f'stroke="{ACCENT}" stroke-opacity="0.25" stroke-width="14" stroke-linecap="round"/>'
             f'<path d="M194 246C189 296 191 346 206 392M344 246C349 296 347 346 332 392" fill="none" '
             f'stroke="{ACCENT}" stroke-width="4" stroke-linecap="round"/>'
             '</g>')
    seams = (f'<g fill="none" stroke="{INK_DARK}" stroke-width="3" stroke-linecap="round">'
             '<path d="M269 28V70M269 162V174M269 198V214"/>'
             '<path d="M182 200C222 220 316 220 356 200"/></g>'
             f'<g fill="none" stroke="{EDGE}" stroke-width="1" stroke-linecap="round" opacity="0.8">'
             '<path d="M271 30V70M271 162V174"/></g>')
    wheel = (f'<rect x="257" y="72" width="24" height="90" rx="12" fill="{INK_DARK}"/>'
             f'<rect x="261" y="78" width="16" height="78" rx="8" fill="#2A2E33" stroke="{EDGE}" stroke-width="1"/>'
             + "".join(f'<path d="M263 {y}H275" stroke="#5E656D" stroke-width="1.5" stroke-linecap="round"/>'
                       for y in range(86, 152, 8)))
    dpi = (f'<rect x="260" y="176" width="18" height="22" rx="5" fill="#2A2E33" stroke="{EDGE}" stroke-width="1.5"/>'
           f'<rect x="265.5" y="182" width="7" height="10" rx="2" fill="{ACCENT}" fill-opacity="0.85"/>')
    grip = (f'<path d="M240 392C252 398 286 398 298 392" fill="none" stroke="{INK_DARK}" stroke-width="2" '
            'stroke-linecap="round" opacity="0.7"/>')
    return defs + side + shell + seams + wheel + dpi + grip


def device_layer():
    return svg(540, 450, mouse_top_view())


def device_thumbnail():
    # The same drawing, cropped round the mouse to the selector's 3:2 frame.
    return svg(90, 60, mouse_top_view(), view="-42 16 618 412")


# --- application mark, icon and logo --------------------------------------------------------

# Small icon sizes are drawn on their own pixel grid so that the edges fall on whole pixels:
# size -> (tile corner, body x, y, width, height, split width, seam y, seam height).
SMALL_MARKS = {
    16: (3, 4, 2, 8, 12, 2, 6, 1),
    24: (5, 6, 3, 12, 18, 2, 9, 1),
    32: (6, 9, 4, 14, 24, 2, 12, 2),
}


def app_mark(size, standalone=True):
    """The application mark: a red mouse on a dark rounded tile."""
    if size in SMALL_MARKS and standalone:
        corner, x, y, w, h, split, seam_y, seam_h = SMALL_MARKS[size]
        body = (
            '<defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#33383D"/><stop offset="1" stop-color="#15171A"/></linearGradient></defs>'
            f'<rect width="{size}" height="{size}" rx="{corner}" fill="url(#tile)"/>'
            f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{w / 2}" fill="{ACCENT}"/>'
            f'<rect x="{size / 2 - split / 2}" y="{y}" width="{split}" height="{seam_y - y}" fill="#15171A"/>'
            f'<rect x="{x}" y="{seam_y}" width="{w}" height="{seam_h}" fill="#15171A"/>')
        return svg(size, size, body)
    # Larger sizes and the header logo: the same mark on a 256 grid, with the wheel.
    body = (
        '<defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#33383D"/><stop offset="1" stop-color="#15171A"/></linearGradient></defs>'
        '<rect x="8" y="8" width="240" height="240" rx="52" fill="url(#tile)"/>'
        f'<rect x="82" y="38" width="92" height="180" rx="46" fill="{ACCENT}"/>'
        '<path d="M128 38V104M82 104H174" stroke="#15171A" stroke-width="10"/>'
        '<rect x="119" y="58" width="18" height="34" rx="9" fill="#15171A"/>')
    return svg(size, size, body, view="0 0 256 256") if standalone else body


def logo():
    """Header logo, 200 x 60: the mark and the name drawn as shapes."""
    mark = f'<g transform="translate(10 10) scale(0.15625)">{app_mark(256, standalone=False)}</g>'
    # Letters T O V I as filled shapes on a 30 px cap height (y 16 to 46), strokes 6 px.
    letters = (f'<g fill="{WHITE}">'
               '<rect x="60" y="16" width="26" height="6"/><rect x="70" y="16" width="6" height="30"/>'
               '<path fill-rule="evenodd" d="M101 16h10a9 9 0 0 1 9 9v12a9 9 0 0 1-9 9h-10a9 9 0 0 1-9-9V25'
               'a9 9 0 0 1 9-9zM102 22a4 4 0 0 0-4 4v10a4 4 0 0 0 4 4h8a4 4 0 0 0 4-4V26a4 4 0 0 0-4-4z"/>'
               '<path d="M126 16h6.5L140 37l7.5-21h6.5L143.3 46h-6.6z"/>'
               '<rect x="160" y="16" width="6" height="30"/></g>'
               f'<rect x="60" y="51" width="106" height="2.5" rx="1.2" fill="{ACCENT}"/>')
    return svg(200, 60, mark + letters)


def no_device():
    """Empty state: a dim mouse whose cable is pulled out of its port."""
    dim = DISABLED
    body = (f'<g fill="none" stroke="{dim}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round">'
            '<rect x="58" y="78" width="84" height="112" rx="42"/>'
            '<path d="M100 78V118M58 118H142"/>'
            '<path d="M100 78C100 46 118 34 148 34H160"/>'
            '<rect x="160" y="24" width="18" height="20" rx="3"/><path d="M178 29H188M178 39H188"/>'
            '<rect x="222" y="17" width="28" height="34" rx="4"/></g>'
            f'<rect x="228" y="27" width="11" height="4" rx="1" fill="{dim}"/>'
            f'<rect x="228" y="37" width="11" height="4" rx="1" fill="{dim}"/>'
            f'<g stroke="{ACCENT}" stroke-width="3.5" stroke-linecap="round">'
            '<path d="M199 28L211 40M211 28L199 40"/></g>')
    return svg(260, 200, body)
