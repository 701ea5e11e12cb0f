"""Line glyphs on a 24 x 24 grid.

Each glyph is SVG markup drawn with the stroke set by the caller (see `place`);
"{c}" is the glyph's colour, "{a}" the accent, "{w}" white and "{d}" the dark
ink used to cut shapes out of filled parts. Strokes are round-capped, so a
glyph stays clean whatever stroke width the output size needs.
"""

import math

# Building blocks shared by several glyphs.
MOUSE = ('<rect x="6" y="2.5" width="12" height="19" rx="6"/>'
         '<path d="M12 2.5v7M6 9.5h12"/>')
MOUSE_LEFT = '<path d="M12 9.5V2.5a6 6 0 0 0-6 6v1z" fill="{a}" stroke="none"/>'
MOUSE_RIGHT = '<path d="M12 9.5V2.5a6 6 0 0 1 6 6v1z" fill="{a}" stroke="none"/>'
MOUSE_WHEEL = '<rect x="10.6" y="4.2" width="2.8" height="4.4" rx="1.4" fill="{a}" stroke="none"/>'
KEYCAP = '<rect x="3" y="3" width="18" height="18" rx="3.5"/>'
SPEAKER = '<path d="M3.5 9.5h3.5l4.5-4v13l-4.5-4H3.5z"/>'
TRAY = '<path d="M4 15v4.5h16V15"/>'
CIRCLE = '<circle cx="12" cy="12" r="9"/>'
X = '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>'
FOLDER = ('<path d="M3 7v11.5A1.5 1.5 0 0 0 4.5 20h15a1.5 1.5 0 0 0 1.5-1.5V9.5A1.5 1.5 0 0 0 '
          '19.5 8H11.5l-2-3H4.5A1.5 1.5 0 0 0 3 6.5z"/>')


def gear():
    # Eight teeth: points alternate between the tooth tips and the root circle.
    pts = []
    for i in range(32):
        ang = 2 * math.pi * (i - 1.5) / 32
        r = 9.6 if (i % 4) in (0, 1) else 7.2
        pts.append(f"{12 + r * math.cos(ang):.2f},{12 + r * math.sin(ang):.2f}")
    return f'<polygon points="{" ".join(pts)}"/><circle cx="12" cy="12" r="3"/>'


def sun(sign):
    rays = ""
    for i in range(8):
        ang = 2 * math.pi * i / 8
        x1, y1 = 12 + 7.6 * math.cos(ang), 12 + 7.6 * math.sin(ang)
        x2, y2 = 12 + 9.8 * math.cos(ang), 12 + 9.8 * math.sin(ang)
        rays += f"M{x1:.2f} {y1:.2f}L{x2:.2f} {y2:.2f}"
    mark = "M9.5 12h5" + ("M12 9.5v5" if sign == "+" else "")
    return f'<circle cx="12" cy="12" r="5"/><path d="{rays}{mark}"/>'


def star():
    pts = []
    for i in range(10):
        ang = -math.pi / 2 + math.pi * i / 5
        r = 9.5 if i % 2 == 0 else 4.2
        pts.append(f"{12 + r * math.cos(ang):.2f},{12.8 + r * math.sin(ang):.2f}")
    return f'<polygon points="{" ".join(pts)}"/>'


def battery(level, ink):
    """Battery seen from the side, terminal at the right; `level` 0..100."""
    body = '<rect x="2" y="7" width="17.5" height="10" rx="2"/><path d="M21.8 10.4v3.2"/>'
    if level <= 0:
        return body
    # The two lowest levels get fixed slivers so that 5 % and 10 % still look different.
    width = {5: 1.6, 10: 3.0}.get(level, 13.5 * level / 100)
    return body + f'<rect x="4" y="9" width="{width:.2f}" height="6" rx="0.8" fill="{ink}" stroke="none"/>'


BOLT = '<path d="M12.4 8.2L8.4 12.6h3l-1 3.6 4.2-4.6h-3z" fill="{w}" stroke="{w}" stroke-width="0.6"/>'

GLYPHS = {
    "chevron_left": '<path d="M15 4.5L7.5 12l7.5 7.5"/>',
    "chevron_right": '<path d="M9 4.5l7.5 7.5L9 19.5"/>',
    "gear": gear(),
    "macro": KEYCAP + '<path d="M7.5 16.5V8l4.5 5 4.5-5v8.5"/>',
    "gauge": ('<path d="M4.6 18.2A9 9 0 1 1 19.4 18.2"/><path d="M12 14.2l4-5.2"/>'
              '<circle cx="12" cy="14.2" r="1.7" fill="{c}" stroke="none"/>'
              '<path d="M6.3 11.2l1.3.6M12 5.6v1.4M17.7 11.2l-1.3.6"/>'),
    "sliders": ('<path d="M4 6h3.2M11.8 6H20M4 12h9.2M17.8 12H20M4 18h2.2M10.8 18H20"/>'
                '<circle cx="9.5" cy="6" r="2.3"/><circle cx="15.5" cy="12" r="2.3"/>'
                '<circle cx="8.5" cy="18" r="2.3"/>'),
    "bulb": ('<path d="M9.5 17.5h5M10.3 20.5h3.4"/>'
             '<path d="M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.4 1.1 2.3v1.4h5v-1.4c0-.9.4-1.7 1.1-2.3A6 6 0 0 0 12 3z"/>'
             '<path d="M10.2 9.2a2.2 2.2 0 0 1 1.8-1.4"/>'),
    "mouse": MOUSE + '<path d="M12 5v2"/>',
    "mouse_left": MOUSE_LEFT + MOUSE,
    "mouse_right": MOUSE_RIGHT + MOUSE,
    "mouse_middle": MOUSE + MOUSE_WHEEL,
    "mouse_back": ('<g transform="translate(4 0)">' + MOUSE + '</g>'
                   '<path d="M8.5 16H2.5M5 13.5L2.5 16 5 18.5"/>'),
    "mouse_advance": ('<g transform="translate(-4 0)">' + MOUSE + '</g>'
                      '<path d="M15.5 16h6M19 13.5l2.5 2.5-2.5 2.5"/>'),
    "reset": '<path d="M5 12a7 7 0 1 0 2.05-4.95"/><path d="M7 3v4.05h4.05"/>',
    "refresh": ('<path d="M19 11a7 7 0 0 0-12.5-3.5"/><path d="M6.5 3.8v3.7h3.7"/>'
                '<path d="M5 13a7 7 0 0 0 12.5 3.5"/><path d="M17.5 20.2v-3.7h-3.7"/>'),
    "trash": ('<path d="M4 6.5h16M9.5 6.5V4h5v2.5"/><path d="M6.5 6.5l1 13.5h9l1-13.5"/>'
              '<path d="M10.2 10.5v6M13.8 10.5v6"/>'),
    "import": TRAY + '<path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5"/>',
    "export": TRAY + '<path d="M12 14.5v-11M7.5 8l4.5-4.5 4.5 4.5"/>',
    "eraser": ('<path d="M9 20h11"/><path d="M8.6 20l-4.7-4.7a1.4 1.4 0 0 1 0-2l9.5-9.5a1.4 1.4 0 0 1 2 0'
               'l4.7 4.7a1.4 1.4 0 0 1 0 2L11 20z"/><path d="M8.6 8.7l6.7 6.7"/>'),
    "plus": '<path d="M12 5v14M5 12h14"/>',
    "folder": FOLDER,
    "folder_plus": FOLDER + '<path d="M12 11v6M9 14h6"/>',
    "x": X,
    "pencil": ('<path d="M4 20l1-4.6L15.4 5a2 2 0 0 1 2.8 0l.8.8a2 2 0 0 1 0 2.8L8.6 19z"/>'
               '<path d="M13.4 7l3.6 3.6"/>'),
    "key_down": KEYCAP + '<path d="M12 7v9.5M8.2 12.8L12 16.5l3.8-3.7"/>',
    "key_up": KEYCAP + '<path d="M12 17V7.5M8.2 11.2L12 7.5l3.8 3.7"/>',
    "stopwatch": ('<circle cx="12" cy="13.5" r="7.5"/><path d="M12 9.5v4l2.6 1.7M10 2.8h4M12 2.8V6"/>'
                  '<path d="M18 6.3l1.4 1.4"/>'),
    "list": ('<path d="M9 6h11M9 12h11M9 18h11"/><circle cx="4.5" cy="6" r="1.3" fill="{c}" stroke="none"/>'
             '<circle cx="4.5" cy="12" r="1.3" fill="{c}" stroke="none"/>'
             '<circle cx="4.5" cy="18" r="1.3" fill="{c}" stroke="none"/>'),
    "record": '<circle cx="12" cy="12" r="6" fill="{a}" stroke="none"/>',
    "stop": '<rect x="6.5" y="6.5" width="11" height="11" rx="1.5" fill="{c}" stroke="none"/>',
    "save": ('<path d="M5 4h11.5L20 7.5V20H4V5a1 1 0 0 1 1-1z"/><path d="M8 4v4.5h7V4"/>'
             '<rect x="7.5" y="13" width="9" height="7"/>'),
    "check": '<path d="M4.5 12.5l5 5 10-11"/>',
    "calculator": ('<rect x="5" y="2.5" width="14" height="19" rx="2"/><rect x="8" y="5.5" width="8" height="3.5" rx="0.5"/>'
                   + "".join(f'<circle cx="{x}" cy="{y}" r="1" fill="{{c}}" stroke="none"/>'
                             for y in (12.5, 15.5, 18.5) for x in (8.8, 12, 15.2))),
    "keyboard": ('<rect x="2" y="6" width="20" height="12" rx="2"/>'
                 + "".join(f'<circle cx="{5.5 + 3.25 * i:.2f}" cy="{y}" r="0.95" fill="{{c}}" stroke="none"/>'
                           for y in (9.5, 12.2) for i in range(5))
                 + '<path d="M7.5 15h9"/>'),
    "note": ('<path d="M9 17.5V5.5l10-2v12"/><circle cx="6.5" cy="17.5" r="2.5"/>'
             '<circle cx="16.5" cy="15.5" r="2.5"/>'),
    "key_disable": KEYCAP + '<path d="M7 17L17 7"/>',
    "info": CIRCLE + '<path d="M12 11v6"/><circle cx="12" cy="7.6" r="1.2" fill="{c}" stroke="none"/>',
    "key_tip_reset": KEYCAP + '<path d="M8 12a4 4 0 1 0 1.17-2.83"/><path d="M9.2 6.8v2.4h2.4"/>',
    "arrow_left": CIRCLE + '<path d="M16.5 12h-9M11 8.5L7.5 12l3.5 3.5"/>',
    "arrow_right": CIRCLE + '<path d="M7.5 12h9M13 8.5l3.5 3.5-3.5 3.5"/>',
    "bright_plus": sun("+"),
    "bright_sub": sun("-"),
    "monitor": '<rect x="3" y="4" width="18" height="12" rx="1.5"/><path d="M9 20h6M12 16v4"/>',
    "star": star(),
    "home": '<path d="M3.5 11.5L12 4l8.5 7.5M6 9.5V20h12V9.5"/><path d="M10 20v-5h4v5"/>',
    "mail": '<rect x="3" y="5.5" width="18" height="13" rx="1.5"/><path d="M3.8 7l8.2 6.2L20.2 7"/>',
    "mute": SPEAKER + '<path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/>',
    "next": '<path d="M5.5 6l8.5 6-8.5 6z" fill="{c}"/><path d="M18 6v12"/>',
    "previous": '<path d="M18.5 6L10 12l8.5 6z" fill="{c}"/><path d="M6 6v12"/>',
    "play_pause": '<path d="M3.5 6l7.5 6-7.5 6z" fill="{c}"/><path d="M15 6.5v11M19.5 6.5v11"/>',
    "search": '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L20.5 20.5"/>',
    "stop_circle": CIRCLE + '<path d="M9 9l6 6M15 9l-6 6"/>',
    "volume_plus": SPEAKER + '<path d="M15 12h6M18 9v6"/>',
    "volume_sub": SPEAKER + '<path d="M15 12h6"/>',
    "warning": ('<path d="M12 3.2L21.5 20H2.5z"/><path d="M12 9.5v5" stroke="{a}"/>'
                '<circle cx="12" cy="17.2" r="1.1" fill="{a}" stroke="none"/>'),
    "usb_plug": ('<rect x="8" y="2.5" width="8" height="5.5" rx="0.8"/><path d="M10.5 5h.01M13.5 5h.01"/>'
                 '<path d="M6.5 8h11v4.5a3.5 3.5 0 0 1-3.5 3.5h-4a3.5 3.5 0 0 1-3.5-3.5z"/><path d="M12 16v5.5"/>'),
    # A receiver plugged in sideways: connector at the left, waves leaving at the right.
    "dongle": ('<path d="M7.5 9.5H2.5v5h5"/><rect x="7.5" y="8" width="8" height="8" rx="1.5"/>'
               '<path d="M18 9.4a3.6 3.6 0 0 1 0 5.2M20.6 7a7 7 0 0 1 0 10"/>'),
    "brush": ('<path d="M19.5 3.5L11 12"/><path d="M11.2 11.8l1 1"/>'
              '<path d="M9.5 12.5c-2.5 0-4 1.7-4 4 0 1.6-.8 2.7-2 3.5 4.2.6 8.5-.6 8.5-4.9z"/>'),
    "drop": '<path d="M12 3.5c3 4 6 7.2 6 10.5a6 6 0 0 1-12 0c0-3.3 3-6.5 6-10.5z"/>',
    "pipette": ('<path d="M14 6.5l3.5 3.5"/><path d="M15.5 5a2.5 2.5 0 0 1 3.5 3.5l-1.5 1.5-3.5-3.5z"/>'
                '<path d="M14.5 8.5L6 17v2.5h2.5L17 11"/>'),
    "play": '<path d="M7 4.5l12 7.5-12 7.5z"/>',
    "user": '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5a7.5 7.5 0 0 1 15 0"/>',
    "lock": '<rect x="4.5" y="10.5" width="15" height="10" rx="1.5"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3M12 14.5v2"/>',
    "avatar": CIRCLE + '<circle cx="12" cy="9.5" r="3.2"/><path d="M6.2 17.8a6.5 6.5 0 0 1 11.6 0"/>',
    "tag": ('<path d="M3.5 12.5V4.5a1 1 0 0 1 1-1h8l8 8a1.4 1.4 0 0 1 0 2l-7 7a1.4 1.4 0 0 1-2 0z"/>'
            '<circle cx="8" cy="8" r="1.3" fill="{c}" stroke="none"/>'),
    "globe": CIRCLE + '<path d="M3 12h18M12 3c2.6 2.6 3.6 5.6 3.6 9s-1 6.4-3.6 9c-2.6-2.6-3.6-5.6-3.6-9S9.4 5.6 12 3z"/>',
}


def battery_glyph(level, ink):
    return battery(level, ink)


def place(markup, box, x, y, stroke_px, colours):
    """Place a 24-grid glyph in a `box`-pixel square whose top left is (x, y)."""
    scale = box / 24
    body = markup.format(**colours)
    return (f'<g transform="translate({x:g} {y:g}) scale({scale:g})" fill="none" stroke="{colours["c"]}" '
            f'stroke-width="{stroke_px / scale:.3f}" stroke-linecap="round" stroke-linejoin="round">{body}</g>')
