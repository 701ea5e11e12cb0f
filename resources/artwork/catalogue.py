"""Every picture the front-end carries: path below resources/app -> SVG document.

Controls that change with the pointer come as families base_<state>.png, the state
digit being 1 normal, 2 hover, 3 pressed, 4 disabled, 5 active; only the states the
pages use are made.
"""

import art
from palette import NORMAL, WHITE, STATE_INK, ACCENT

MODEL = "0x00710243"


def states(out, base, name, box, digits):
    for d in digits:
        out[f"{base}_{d}.png"] = art.icon(name, box, STATE_INK[d])


def header(out):
    h = "res/img/header/"
    for level in (0, 5, 10, 25, 50, 75, 100):
        out[f"{h}battery_{level}.png"] = art.battery_icon(level)
    out[h + "battery_charging.png"] = art.battery_icon(charging=True)
    out[h + "offline.png"] = art.battery_icon(offline=True)
    out[h + "wired_connection.png"] = art.icon("usb_plug", 24, NORMAL)
    out[h + "dongle_connection.png"] = art.icon("dongle", 24, NORMAL)
    out[h + "devsel_left_1.png"] = art.icon("chevron_left", 20, NORMAL)
    out[h + "devsel_right_1.png"] = art.icon("chevron_right", 20, NORMAL)
    states(out, h + "func_keyboard", "gear", 20, (1, 5))
    states(out, h + "func_macro_manager", "macro", 20, (1, 5))
    out[h + "no_support.png"] = art.icon("warning", 48, NORMAL)


def mouse(out):
    m = "res/img/mouse/"
    for n in range(1, 10):
        out[f"{m}{n}_1.png"] = art.key_marker(n, active=False)
        out[f"{m}{n}_5.png"] = art.key_marker(n, active=True)
    states(out, m + "dpi", "gauge", 24, (1, 2, 3, 5))
    states(out, m + "advance", "sliders", 24, (1, 2, 3, 5))
    out[m + "light_effect.png"] = art.icon("bulb", 24, NORMAL)
    out[m + "macro.png"] = art.icon("macro", 24, NORMAL)
    out[m + "mouse.png"] = art.icon("mouse", 24, NORMAL)
    out[m + "reset.png"] = art.icon("reset", 20, NORMAL)
    for name, glyph in (("refresh", "refresh"), ("delete", "trash"), ("import", "import"), ("export", "export")):
        out[m + name + ".png"] = art.framed_button(glyph, 44, 26, NORMAL)
    out[m + "le_eraser.png"] = art.icon("eraser", 24, NORMAL)


def macro_manager(out):
    mm = "res/img/macro_manager/"
    # Tool-bar buttons, 44 x 26; delete sits on the page's red ground, so it has no frame.
    for name, glyph in (("add", "plus"), ("import", "import"), ("export", "export")):
        out[mm + name + ".png"] = art.framed_button(glyph, 44, 26, NORMAL)
    out[mm + "delete.png"] = art.framed_button("trash", 44, 26, WHITE, frame=False)
    out[mm + "add_macro_category.png"] = art.icon("folder_plus", 25, NORMAL)
    out[mm + "category.png"] = art.icon("folder", 35, NORMAL)
    out[mm + "delete_category.png"] = art.icon("x", 15, NORMAL)
    out[mm + "macro_category_list.png"] = art.icon("list", 20, NORMAL)
    out[mm + "macro.png"] = art.icon("macro", 48, NORMAL)
    # Step rows, 16 x 16.
    for name, glyph in (("key_down", "key_down"), ("key_up", "key_up"), ("mouse_left", "mouse_left"),
                        ("mouse_right", "mouse_right"), ("delay", "stopwatch"),
                        ("delete_macro_op", "x"), ("edit_macro_op", "pencil")):
        out[mm + name + ".png"] = art.icon(glyph, 16, NORMAL)
    # Record buttons, 50 x 30.
    for name, glyph in (("record_start", "record"), ("record_stop", "stop"), ("record_save", "save"),
                        ("record_edit", "pencil"), ("record_cancel", "x")):
        out[mm + name + ".png"] = art.framed_button(glyph, 50, 30, NORMAL)


def keyboard(out):
    k = "res/img/keyboard/"
    for name, glyph in (("calculator", "calculator"), ("keyboard", "keyboard"), ("mouse", "mouse"),
                        ("multimedia", "note")):
        states(out, k + name, glyph, 24, (1, 2, 3, 5))
    for name in ("delete", "export", "import", "refresh"):
        glyph = {"delete": "trash"}.get(name, name)
        out[k + name + ".png"] = art.framed_button(glyph, 44, 26, NORMAL)
    plain = {
        "Mouse_advance": "mouse_advance", "key_disable": "key_disable", "key_tip": "info",
        "key_tip_reset": "key_tip_reset", "le_eraser": "eraser", "light_effect": "bulb", "macro": "macro",
        "mouse_back": "mouse_back", "mouse_left_click": "mouse_left", "mouse_middle_click": "mouse_middle",
        "mouse_right_click": "mouse_right",
        "multimedia_back_browser": "arrow_left", "multimedia_bright_plus": "bright_plus",
        "multimedia_bright_sub": "bright_sub", "multimedia_calculator": "calculator",
        "multimedia_computer": "monitor", "multimedia_favorite_browser": "star",
        "multimedia_forward_browser": "arrow_right", "multimedia_homepage_browser": "home",
        "multimedia_mail": "mail", "multimedia_media": "note", "multimedia_mute": "mute",
        "multimedia_next": "next", "multimedia_play_pause": "play_pause", "multimedia_previous": "previous",
        "multimedia_refresh_browser": "refresh", "multimedia_search_browser": "search",
        "multimedia_stop": "stop", "multimedia_stop_browser": "stop_circle",
        "multimedia_volume_plus": "volume_plus", "multimedia_volume_sub": "volume_sub",
    }
    for name, glyph in plain.items():
        out[k + name + ".png"] = art.icon(glyph, 24, NORMAL)


def ui_kit(out):
    """The kit's own pictures, for its lighting editor, login, settings and skin modules."""
    q = "res/lib/quibra/img/"
    icons = {
        "le_brush": "brush", "le_eraser": "eraser", "le_fill": "drop", "le_picker": "pipette",
        "le_play": "play", "le_stop": "stop",
        "login_user": "user", "login_password": "lock", "login_close": "x",
        "setting_version": "tag", "setting_device": "mouse", "setting_language": "globe",
        "setting_restore": "reset", "setting_close": "x", "skin_check": "check",
    }
    for name, glyph in icons.items():
        out[q + name + ".png"] = art.icon(glyph, 24, NORMAL)
    out[q + "login_avatar.png"] = art.icon("avatar", 64, NORMAL)
    for name, ground, accent in (("skin_dark", "#333333", ACCENT), ("skin_blue", "#19153A", "#1AA2CF"),
                                 ("skin_red", "#2A1416", ACCENT)):
        out[q + name + ".png"] = art.svg(48, 32, (
            f'<rect x="0.5" y="0.5" width="47" height="31" rx="4" fill="{ground}" stroke="{NORMAL}" '
            f'stroke-opacity="0.45"/><rect x="0.5" y="0.5" width="47" height="8" rx="4" fill="#000000" '
            f'fill-opacity="0.35"/><rect x="6" y="14" width="20" height="3" rx="1.5" fill="{accent}"/>'
            f'<rect x="6" y="21" width="32" height="3" rx="1.5" fill="{NORMAL}" fill-opacity="0.6"/>'))


def no_device(out):
    out["res/img/no_device/no_device.png"] = art.no_device()


def model(out):
    d = f"device/{MODEL}/"
    out[d + "device.png"] = art.device_thumbnail()
    layer = art.device_layer()
    for name in ("device_outline", "device_panel", "device_keycap"):
        out[d + "img/" + name + ".png"] = layer


def config(out):
    out["config/logo.png"] = art.logo()


def all_pictures():
    out = {}
    for part in (header, mouse, macro_manager, keyboard, no_device, ui_kit, model, config):
        part(out)
    return out


# The application icon: one image per size, small sizes drawn with the simplified mark.
ICON_SIZES = (256, 128, 96, 80, 72, 64, 48, 32, 24, 16)
