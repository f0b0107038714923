/*
 * Holds the live theme state (palette, three brushes, one font per role, DPI) and draws with it on
 * Windows. Rounded shapes go through GDI+ loaded at run time, and plain GDI RoundRect is used when
 * GDI+ cannot be set up. Owner-drawn buttons carry their kind in GWLP_USERDATA and their check
 * state in a window property, and a subclass procedure adds hover tracking, the hand cursor and
 * check box toggling. apply_theme or set_dpi must run before anything paints, each button needs
 * set_button_kind and subclass_button before paint_button, and release_theme frees the GDI objects
 * at the end.
 */
#include "hub/ui/theme_win.h"

#include <commctrl.h>

#include <algorithm>

#include <optional>

#include "hub/core/handles_win.h"

namespace hub::ui {

namespace {

// The single theme state shared by every function here and read elsewhere through theme() and
// font(). Its brushes and fonts are GDI objects owned here and freed by release_theme.
ThemeResources g_theme;
// Asked by paint_button whether a navigation or selector id is selected; while it is null, no
// button draws as selected.
SelectionQuery g_selection_query = nullptr;
// At most one button shows hover at a time. WM_MOUSEMOVE sets it, and WM_MOUSELEAVE and
// WM_NCDESTROY clear it.
HWND g_hovered_button = nullptr;

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kFontFace[] = L"Segoe UI";

// Deletes the old brush first, so re-theming does not pile up brushes; on the first call the
// handle is null and nothing is deleted.
void replace_brush(HBRUSH& brush, Rgb color) {
    if (brush) DeleteObject(brush);
    brush = CreateSolidBrush(to_colorref(color));
}

// GDI+ through its flat API, loaded at run time: a system without it draws plain GDI shapes.
struct GdiPlus {
    using Startup = int(WINAPI*)(ULONG_PTR*, const void*, void*);
    using CreateFromHdc = int(WINAPI*)(HDC, void**);
    using DeleteGraphics = int(WINAPI*)(void*);
    using SetMode = int(WINAPI*)(void*, int);
    using CreatePath = int(WINAPI*)(int, void**);
    using DeletePath = int(WINAPI*)(void*);
    using AddPathArc = int(WINAPI*)(void*, float, float, float, float, float, float);
    using ClosePathFigure = int(WINAPI*)(void*);
    using CreateSolidFill = int(WINAPI*)(DWORD, void**);
    using DeleteBrush = int(WINAPI*)(void*);
    using FillPath = int(WINAPI*)(void*, void*, void*);
    using CreatePen1 = int(WINAPI*)(DWORD, float, int, void**);
    using DeletePen = int(WINAPI*)(void*);
    using DrawPath = int(WINAPI*)(void*, void*, void*);

    // True only when every required export was found and startup returned 0. The smoothing, pixel
    // offset and close-figure entries are optional and are checked at each use.
    bool ready = false;
    CreateFromHdc create_from_hdc = nullptr;
    DeleteGraphics delete_graphics = nullptr;
    SetMode set_smoothing = nullptr;
    SetMode set_pixel_offset = nullptr;
    CreatePath create_path = nullptr;
    DeletePath delete_path = nullptr;
    AddPathArc add_arc = nullptr;
    ClosePathFigure close_figure = nullptr;
    CreateSolidFill create_fill = nullptr;
    DeleteBrush delete_brush = nullptr;
    FillPath fill_path = nullptr;
    CreatePen1 create_pen = nullptr;
    DeletePen delete_pen = nullptr;
    DrawPath draw_path = nullptr;
};

// Converts through void* to give the typed function pointer, which is null when the export is
// missing.
template <typename F>
F lookup(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const GdiPlus& gdiplus() {
    // A function-local static, so the library is loaded and started once on the first call. Every
    // early return leaves ready false, and drawing then falls back to GDI.
    static const GdiPlus api = [] {
        GdiPlus g;
        HMODULE module = LoadLibraryW(L"gdiplus.dll");
        if (!module) return g;
        const auto startup = lookup<GdiPlus::Startup>(module, "GdiplusStartup");
        g.create_from_hdc = lookup<GdiPlus::CreateFromHdc>(module, "GdipCreateFromHDC");
        g.delete_graphics = lookup<GdiPlus::DeleteGraphics>(module, "GdipDeleteGraphics");
        g.set_smoothing = lookup<GdiPlus::SetMode>(module, "GdipSetSmoothingMode");
        g.set_pixel_offset = lookup<GdiPlus::SetMode>(module, "GdipSetPixelOffsetMode");
        g.create_path = lookup<GdiPlus::CreatePath>(module, "GdipCreatePath");
        g.delete_path = lookup<GdiPlus::DeletePath>(module, "GdipDeletePath");
        g.add_arc = lookup<GdiPlus::AddPathArc>(module, "GdipAddPathArc");
        g.close_figure = lookup<GdiPlus::ClosePathFigure>(module, "GdipClosePathFigure");
        g.create_fill = lookup<GdiPlus::CreateSolidFill>(module, "GdipCreateSolidFill");
        g.delete_brush = lookup<GdiPlus::DeleteBrush>(module, "GdipDeleteBrush");
        g.fill_path = lookup<GdiPlus::FillPath>(module, "GdipFillPath");
        g.create_pen = lookup<GdiPlus::CreatePen1>(module, "GdipCreatePen1");
        g.delete_pen = lookup<GdiPlus::DeletePen>(module, "GdipDeletePen");
        g.draw_path = lookup<GdiPlus::DrawPath>(module, "GdipDrawPath");
        if (!startup || !g.create_from_hdc || !g.delete_graphics || !g.create_path || !g.delete_path || !g.add_arc ||
            !g.create_fill || !g.delete_brush || !g.fill_path || !g.create_pen || !g.delete_pen || !g.draw_path) {
            return g;
        }
        // Laid out as GDI+'s startup input, asking for version 1 with no debug callback and the
        // background thread enabled.
        struct StartupInput {
            UINT32 version = 1;
            void* debug_callback = nullptr;
            BOOL suppress_background_thread = FALSE;
            BOOL suppress_external_codecs = FALSE;
        } input;
        ULONG_PTR token = 0;
        g.ready = startup(&token, &input, nullptr) == 0;
        return g;
    }();
    return api;
}

// Packs an opaque alpha with the colour as 0xAARRGGBB, so {11, 87, 208} becomes 0xFF0B57D0.
DWORD argb(Rgb c) { return 0xFF000000u | (DWORD{c.r} << 16) | (DWORD{c.g} << 8) | DWORD{c.b}; }

// Returns false only when GDI+ cannot be used, which tells fill_round_rect to draw with GDI
// instead. An empty rect returns true, because there is nothing to draw.
bool fill_round_rect_gdiplus(HDC dc, const RECT& rect, int radius, Rgb fill, Rgb border, bool with_border) {
    const GdiPlus& g = gdiplus();
    if (!g.ready) return false;
    const RoundShape s = round_shape({rect.left, rect.top, rect.right, rect.bottom}, radius, with_border);
    if (!s.draw) return true;
    void* graphics = nullptr;
    // A Graphics object is wrapped around dc on each call and deleted on every path out, including
    // the failure after it.
    if (g.create_from_hdc(dc, &graphics) != 0 || !graphics) return false;
    if (g.set_smoothing) g.set_smoothing(graphics, 4);
    if (g.set_pixel_offset) g.set_pixel_offset(graphics, 4);
    void* path = nullptr;
    if (g.create_path(0, &path) != 0 || !path) {
        g.delete_graphics(graphics);
        return false;
    }
    const auto x = static_cast<float>(s.shape.left), y = static_cast<float>(s.shape.top);
    const auto w = static_cast<float>(s.shape.width()), h = static_cast<float>(s.shape.height());
    const auto d = static_cast<float>(s.diameter);
    // Zero arcs at the four corners trace a plain rectangle, so square and rounded shapes use the
    // same fill and stroke code.
    if (d <= 0.0f) {
        // Square corners: a rectangle is four zero arcs.
        g.add_arc(path, x, y, 0.001f, 0.001f, 180, 90);
        g.add_arc(path, x + w, y, 0.001f, 0.001f, 270, 90);
        g.add_arc(path, x + w, y + h, 0.001f, 0.001f, 0, 90);
        g.add_arc(path, x, y + h, 0.001f, 0.001f, 90, 90);
    } else if (s.capsule) {
        // Two half-circle arcs, the left one from 90 to 270 degrees and the right one from 270
        // around to 90. Closing the figure adds the straight top and bottom edges.
        g.add_arc(path, x, y, d, d, 90, 180);
        g.add_arc(path, x + w - d, y, d, d, 270, 180);
    } else {
        // Four quarter arcs clockwise from the top left; the path joins each arc to the next, and
        // closing joins the last back to the first.
        g.add_arc(path, x, y, d, d, 180, 90);
        g.add_arc(path, x + w - d, y, d, d, 270, 90);
        g.add_arc(path, x + w - d, y + h - d, d, d, 0, 90);
        g.add_arc(path, x, y + h - d, d, d, 90, 90);
    }
    if (g.close_figure) g.close_figure(path);
    void* brush = nullptr;
    if (g.create_fill(argb(fill), &brush) == 0 && brush) {
        g.fill_path(graphics, brush, path);
        g.delete_brush(brush);
    }
    // The border is stroked after the fill, on the path already inset by half a pixel, so a
    // one-pixel line covers the edge pixels exactly.
    if (with_border) {
        void* pen = nullptr;
        if (g.create_pen(argb(border), 1.0f, 2 /* pixels */, &pen) == 0 && pen) {
            g.draw_path(graphics, pen, path);
            g.delete_pen(pen);
        }
    }
    g.delete_path(path);
    g.delete_graphics(graphics);
    return true;
}

void fill_round_rect_gdi(HDC dc, const RECT& rect, int radius, Rgb fill, Rgb border, bool with_border) {
    // Mirrors round_shape's empty-rect rule, so both renderers draw nothing for a zero or negative
    // size.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    const int corner = fallback_corner({rect.left, rect.top, rect.right, rect.bottom}, radius);
    HBRUSH brush = CreateSolidBrush(to_colorref(fill));
    // The stock null pen is selected but never deleted; only a pen created here is deleted below.
    HPEN pen = with_border ? CreatePen(PS_SOLID, 1, to_colorref(border)) : static_cast<HPEN>(GetStockObject(NULL_PEN));
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    // Without a pen, RoundRect stops one pixel short on the right and bottom, so those edges are
    // pushed out by one to match the bordered size.
    RoundRect(dc, rect.left, rect.top, rect.right + (with_border ? 0 : 1), rect.bottom + (with_border ? 0 : 1), corner,
              corner);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(brush);
    if (with_border) DeleteObject(pen);
}

// Labels longer than the 160-character buffer are cut off.
int button_text(HWND button, wchar_t (&text)[160]) {
    return GetWindowTextW(button, text, 160);
}

LRESULT CALLBACK button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    switch (message) {
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
            return TRUE;
        case WM_MOUSEMOVE:
            // Tracking starts only when hover moves to a new button. The previous button is
            // repainted so its hover state disappears.
            if (g_hovered_button != button) {
                HWND previous = g_hovered_button;
                g_hovered_button = button;
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
                TrackMouseEvent(&track);
                if (previous) InvalidateRect(previous, nullptr, FALSE);
                InvalidateRect(button, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            if (g_hovered_button == button) {
                g_hovered_button = nullptr;
                InvalidateRect(button, nullptr, FALSE);
            }
            break;
        case WM_LBUTTONUP:
        case WM_KEYUP:
            // A check box flips before the click reaches its owner, which then reads the new state.
            if (static_cast<ButtonKind>(GetWindowLongPtrW(button, GWLP_USERDATA)) == ButtonKind::CheckBox) {
                bool toggle = false;
                if (message == WM_KEYUP) {
                    // From the keyboard, only the space bar toggles.
                    toggle = wparam == VK_SPACE;
                } else {
                    RECT r;
                    GetClientRect(button, &r);
                    // Cast to short because a captured mouse can release outside the client area,
                    // where the coordinates are negative.
                    const POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
                    // The release must land inside the button while the button holds the capture,
                    // so a press that drags off and releases outside does not toggle.
                    toggle = PtInRect(&r, p) && GetCapture() == button;
                }
                if (toggle) {
                    set_checked(button, !is_checked(button));
                }
            }
            break;
        case WM_NCDESTROY:
            // Cleared here so the global never refers to a destroyed window, and the check
            // property is removed before the window goes.
            if (g_hovered_button == button) g_hovered_button = nullptr;
            RemovePropW(button, kCheckedProperty);
            break;
        default:
            break;
    }
    return DefSubclassProc(button, message, wparam, lparam);
}

}  // namespace

const ThemeResources& theme() { return g_theme; }

HFONT font(FontRole role) { return g_theme.fonts[static_cast<int>(role)]; }

// Gives nullopt when the key cannot be opened, the value is missing, or the value is not a
// REG_DWORD; effective_dark then treats it as light.
std::optional<std::uint32_t> read_apps_use_light_theme() {
    core::UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key.get(), L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return value;
}

bool theme_is_dark(core::Theme mode) {
    // The registry is read only in System mode; the fixed modes never touch it.
    return effective_dark(mode, mode == core::Theme::System ? read_apps_use_light_theme() : std::nullopt);
}

// Swaps the palette and its three brushes. Fonts are created only when the first slot is still
// empty, at the stored DPI. For a window, it sets the title bar, forces a frame change so the
// non-client area repaints, and erases and redraws every child.
void apply_theme(core::Theme mode, HWND window) {
    g_theme.palette = palette_for(theme_is_dark(mode));
    replace_brush(g_theme.window_brush, g_theme.palette.window_background);
    replace_brush(g_theme.card_brush, g_theme.palette.card);
    replace_brush(g_theme.input_brush, g_theme.palette.input_background);
    if (!g_theme.fonts[0]) set_dpi(g_theme.dpi);
    if (window) {
        set_title_bar(window, g_theme.palette.dark);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    }
}

void set_dpi(int dpi) {
    // An implausible DPI becomes 96 here, without trying other sources as choose_dpi does.
    g_theme.dpi = plausible_dpi(dpi) ? dpi : 96;
    for (FontRole role : kAllFontRoles) {
        HFONT& slot = g_theme.fonts[static_cast<int>(role)];
        // Deletes each old font before making its replacement, so controls given the old handle
        // must be handed the new one.
        if (slot) DeleteObject(slot);
        const FontStyle style = font_style(role);
        slot = CreateFontW(font_height(role, g_theme.dpi), 0, 0, 0, style.weight, style.italic, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           VARIABLE_PITCH | FF_SWISS, kFontFace);
    }
}

int dpi_of_window(HWND window) {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    using DpiForSystem = UINT(WINAPI*)();
    // Both entry points are resolved once. On a system without them they stay null, and the result
    // comes from the screen DC.
    static const auto for_window = lookup<DpiForWindow>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    static const auto for_system = lookup<DpiForSystem>(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem");
    std::optional<int> window_dpi, system_dpi, screen_dpi;
    if (window && for_window) window_dpi = static_cast<int>(for_window(window));
    if (for_system) system_dpi = static_cast<int>(for_system());
    if (HDC screen = GetDC(nullptr)) {
        screen_dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    }
    return choose_dpi(window_dpi, system_dpi, screen_dpi);
}

void release_theme() {
    // Each handle is nulled after deletion, so a second call does nothing, and a later apply_theme
    // or set_dpi recreates fonts from empty slots.
    for (HBRUSH* brush : {&g_theme.window_brush, &g_theme.card_brush, &g_theme.input_brush}) {
        if (*brush) DeleteObject(*brush);
        *brush = nullptr;
    }
    for (HFONT& f : g_theme.fonts) {
        if (f) DeleteObject(f);
        f = nullptr;
    }
}

void set_dark_controls(HWND control, bool dark) {
    using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    // Resolved once on the first call. Without uxtheme or the export, and for a null control, the
    // call does nothing.
    static const auto set_theme = [] {
        HMODULE module = LoadLibraryW(L"uxtheme.dll");
        return module ? lookup<SetWindowThemeFn>(module, "SetWindowTheme") : nullptr;
    }();
    if (set_theme && control) set_theme(control, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr);
}

void set_title_bar(HWND window, bool dark) {
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // dwmapi is loaded and freed on every call. Attribute 20 is tried first and attribute 19 on
    // failure, and the result of the third call is ignored.
    HMODULE module = LoadLibraryW(L"dwmapi.dll");
    if (!module) return;
    if (const auto set_attribute = lookup<SetAttribute>(module, "DwmSetWindowAttribute")) {
        const BOOL value = dark ? TRUE : FALSE;
        if (FAILED(set_attribute(window, 20, &value, sizeof value))) set_attribute(window, 19, &value, sizeof value);
        const DWORD round = 2;
        set_attribute(window, 33, &round, sizeof round);
    }
    FreeLibrary(module);
}

bool gdiplus_available() { return gdiplus().ready; }

void fill_round_rect(HDC dc, const RECT& rect, int radius, Rgb fill, Rgb border, bool with_border) {
    // GDI is used only when the GDI+ path returns false, not when it succeeds or has nothing to
    // draw.
    if (!fill_round_rect_gdiplus(dc, rect, radius, fill, border, with_border)) {
        fill_round_rect_gdi(dc, rect, radius, fill, border, with_border);
    }
}

void set_button_kind(HWND button, ButtonKind kind) {
    SetWindowLongPtrW(button, GWLP_USERDATA, static_cast<LONG_PTR>(kind));
}

void set_selection_query(SelectionQuery query) { g_selection_query = query; }

// Checked means the property exists; its value is never read.
bool is_checked(HWND check_box) { return GetPropW(check_box, kCheckedProperty) != nullptr; }

void set_checked(HWND check_box, bool checked) {
    if (checked) {
        SetPropW(check_box, kCheckedProperty, reinterpret_cast<HANDLE>(1));
    } else {
        RemovePropW(check_box, kCheckedProperty);
    }
    // Repaints the box, because the state lives only in the property and paint_button reads it.
    InvalidateRect(check_box, nullptr, FALSE);
}

void subclass_button(HWND button) { SetWindowSubclass(button, button_proc, 1, 0); }

// Fills the item rect with the background first, then draws either a check box square with its
// label or a rounded button whose colours depend on kind, state, hover and selection.
void paint_button(const DRAWITEMSTRUCT& item) {
    HWND button = item.hwndItem;
    HDC dc = item.hDC;
    const RECT rc = item.rcItem;
    const Palette& p = g_theme.palette;
    const ButtonColors& fixed = button_colors(p.dark);
    const auto kind = static_cast<ButtonKind>(GetWindowLongPtrW(button, GWLP_USERDATA));
    const int id = static_cast<int>(item.CtlID);
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool hovered = g_hovered_button == button;
    wchar_t text[160] = {};
    const int length = button_text(button, text);

    // The account selectors sit on the window background, not on a card.
    const Rgb background = (id == 1434 || id == 1435) ? p.window_background : p.card;
    HBRUSH back = CreateSolidBrush(to_colorref(background));
    FillRect(dc, &rc, back);
    DeleteObject(back);
    SetBkMode(dc, TRANSPARENT);

    if (kind == ButtonKind::CheckBox) {
        const int box = scaled(18);
        RECT square{rc.left + scaled(2), rc.top + (rc.bottom - rc.top - box) / 2, 0, 0};
        square.right = square.left + box;
        square.bottom = square.top + box;
        if (is_checked(button)) {
            fill_round_rect(dc, square, scaled(5), p.accent, p.accent, true);
            HPEN pen = CreatePen(PS_SOLID, std::max(2, scaled(2)), RGB(255, 255, 255));
            HGDIOBJ old = SelectObject(dc, pen);
            // The tick's points are fractions of the box: for an 18 px box they are (4, 9), (7,
            // 12) and (14, 5) from the square's corner, after integer division.
            const POINT mark[3] = {{square.left + box * 24 / 100, square.top + box * 52 / 100},
                                   {square.left + box * 44 / 100, square.top + box * 72 / 100},
                                   {square.left + box * 78 / 100, square.top + box * 30 / 100}};
            Polyline(dc, mark, 3);
            SelectObject(dc, old);
            DeleteObject(pen);
        } else if (hovered) {
            fill_round_rect(dc, square, scaled(5), p.secondary_surface, p.accent_text, true);
        } else {
            fill_round_rect(dc, square, scaled(5), p.input_background, p.border, true);
        }
        RECT label{square.right + scaled(9), rc.top, rc.right, rc.bottom};
        HGDIOBJ old_font = SelectObject(dc, font(FontRole::Input));
        SetTextColor(dc, to_colorref(disabled ? p.faint_text : p.text));
        DrawTextW(dc, text, length, &label, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(dc, old_font);
        return;
    }

    Rgb fill = p.secondary_surface, border = p.border, text_color = p.text;
    bool with_border = true;
    HFONT label_font = font(FontRole::Button);
    bool left_aligned = false;
    // Selection applies only to navigation and selector buttons, and only while a query is set.
    const bool selected = g_selection_query && (kind == ButtonKind::Navigation || kind == ButtonKind::Selector) &&
                          g_selection_query(id);
    // Disabled overrides every kind and ignores hover, press and selection.
    if (disabled) {
        fill = p.secondary_surface;
        border = p.border;
        text_color = p.faint_text;
    } else {
        switch (kind) {
            case ButtonKind::Primary:
                fill = pressed ? fixed.primary_pressed : hovered ? fixed.primary_hovered : fixed.primary;
                with_border = false;
                text_color = fixed.primary_text;
                break;
            case ButtonKind::Danger:
                // The danger fill reacts to hover and press only in the dark theme.
                fill = (p.dark && (hovered || pressed)) ? fixed.danger_fill_active : fixed.danger_fill;
                border = fixed.danger_border;
                text_color = p.danger_text;
                break;
            case ButtonKind::Navigation:
                left_aligned = true;
                if (selected) {
                    fill = p.accent_soft;
                    border = p.accent_border;
                    text_color = fixed.selected_text;
                } else {
                    // An unselected navigation button's border equals its fill, so it shows no
                    // outline, and it uses the lighter Input font.
                    fill = hovered ? p.secondary_surface : p.card;
                    border = fill;
                    text_color = hovered ? p.text : p.muted_text;
                    label_font = font(FontRole::Input);
                }
                break;
            case ButtonKind::Selector:
                if (selected) {
                    fill = p.accent_soft;
                    border = p.accent_border;
                    text_color = fixed.selected_text;
                } else if (hovered) {
                    fill = fixed.hovered_fill;
                    border = p.border;
                    text_color = p.text;
                } else {
                    fill = p.secondary_surface;
                    border = p.border;
                    text_color = p.muted_text;
                }
                break;
            default:  // secondary
                if (pressed) {
                    fill = p.accent_soft;
                    border = hovered ? p.accent_border : p.border;
                } else if (hovered) {
                    fill = fixed.hovered_fill;
                    border = p.accent_border;
                }
                text_color = p.text;
                break;
        }
    }
    // A radius of half the height makes round_shape give a capsule whenever the button is at least
    // as wide as it is tall.
    fill_round_rect(dc, rc, (rc.bottom - rc.top) / 2, fill, border, with_border);
    RECT label = rc;
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    if (left_aligned) {
        label.left += scaled(16);
        label.right -= scaled(10);
        format |= DT_LEFT;
    } else {
        label.left += scaled(10);
        label.right -= scaled(10);
        format |= DT_CENTER;
    }
    HGDIOBJ old_font = SelectObject(dc, label_font);
    SetTextColor(dc, to_colorref(text_color));
    DrawTextW(dc, text, length, &label, format);
    SelectObject(dc, old_font);
}

void draw_usage_bar(HDC dc, const RECT& track, double used_percent, std::int64_t bytes_used) {
    const Palette& p = g_theme.palette;
    // The track is drawn on every call. The fill goes on top without a border and turns to the
    // danger colour at 90 % and above.
    fill_round_rect(dc, track, 5, p.accent_soft, p.accent_border, true);
    const UsageBar bar = usage_bar({track.left, track.top, track.right, track.bottom}, used_percent, bytes_used);
    if (!bar.fill) return;
    const RECT fill{bar.fill_rect.left, bar.fill_rect.top, bar.fill_rect.right, bar.fill_rect.bottom};
    fill_round_rect(dc, fill, 5, bar.danger ? p.danger_text : p.accent, p.accent, false);
}

HICON load_app_icon(int size) {
    using LoadScaled = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    // comctl32's scaled icon loader is resolved once. The app icon is resource 1, tried first
    // scaled, then through LoadImageW, and finally replaced by the system's application icon.
    static const auto load_scaled = lookup<LoadScaled>(LoadLibraryW(L"comctl32.dll"), "LoadIconWithScaleDown");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HICON icon = nullptr;
    if (load_scaled && SUCCEEDED(load_scaled(instance, MAKEINTRESOURCEW(1), size, size, &icon)) && icon) return icon;
    icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    if (icon) return icon;
    return LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

}  // namespace hub::ui
