/*
 * Creates the main window's child controls from the control definitions, places them from a
 * computed layout, and paints everything that is not a control: the sign-in card, the header, the
 * sidebar, each tab's cards and labels, and the status strip. create_controls runs first; it makes
 * every control, sets the fonts and fills lists, drop-downs and check boxes from one copy of the
 * settings. apply_layout measures the button labels and computes the Layout into a file-level
 * variable. It then moves, shows or hides each control in one deferred batch and sizes the list
 * columns. paint_interface and last_layout read that stored layout, so a paint before the first
 * layout pass only fills the background, and refresh_control_fonts and refresh_control_theme
 * resend fonts and input colours to controls that already exist.
 */
#include "hub/ui/tabs_win.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <string>

#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/shield/shield_state.h"
#include "hub/shield/shield_store_win.h"
#include "hub/ui/account_link_win.h"
#include "hub/ui/activity_log_win.h"
#include "hub/ui/theme_win.h"

namespace hub::ui {

namespace {

// The result of the last apply_layout pass, shared by painting and last_layout; while laid_out is
// false, paint_interface draws only the background.
Layout g_layout;
// Cached header icon and the pixel size it was loaded at; header_icon reloads it, destroying the
// old one, whenever scaled(40) gives a different size.
HICON g_header_icon = nullptr;
int g_header_icon_size = 0;

// Backup interval choices in minutes; drop-down item i stands for kIntervals[i], so the order here
// is the order of the four items fill_initial_state adds.
constexpr int kIntervals[] = {5, 15, 30, 60};

HWND control(HWND window, int id) { return GetDlgItem(window, id); }

std::wstring label(const ControlDef& def) { return core::utf8_to_wide(def.text); }

// Enter in the identifier, code and search boxes acts like their buttons; the carriage return
// itself is swallowed so the box does not beep.
LRESULT CALLBACK enter_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR command) {
    // The button id to click arrives as the subclass reference data given to SetWindowSubclass;
    // posting the WM_COMMAND to the parent queues the click instead of running the button's
    // handler inside this key message.
    if (message == WM_KEYDOWN && wparam == VK_RETURN) {
        PostMessageW(GetParent(edit), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED), 0);
        return 0;
    }
    // Consuming WM_KEYDOWN does not stop the message loop's translation from producing a WM_CHAR
    // for the same key, so the carriage return is dropped here as well.
    if (message == WM_CHAR && wparam == L'\r') return 0;
    return DefSubclassProc(edit, message, wparam, lparam);
}

// Every control starts as a 10x10 window at the origin and stays hidden, since WS_VISIBLE is never
// set; apply_layout later gives it its real rect and shows it. The id is passed as the menu
// handle, which is what lets GetDlgItem find it later.
HWND create_one(HWND window, const ControlDef& def) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id));
    HWND hwnd = nullptr;
    switch (def.type) {
        case ControlType::Edit:
            hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 10, 10,
                                   window, menu, instance, nullptr);
            // Box 1103 accepts at most six characters.
            if (def.id == 1103) SendMessageW(hwnd, EM_SETLIMITTEXT, 6, 0);
            if (!def.text.empty()) SendMessageW(hwnd, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(label(def).c_str()));
            // All three subclasses use subclass id 1 with the target button as reference data:
            // Enter in 1101 clicks 1102, in 1103 clicks 1104, in 1211 clicks 1212.
            if (def.id == 1101) SetWindowSubclass(hwnd, enter_proc, 1, 1102);
            if (def.id == 1103) SetWindowSubclass(hwnd, enter_proc, 1, 1104);
            if (def.id == 1211) SetWindowSubclass(hwnd, enter_proc, 1, 1212);
            break;
        case ControlType::MultiEdit:
            hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                   WS_CHILD | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_WANTRETURN,
                                   0, 0, 10, 10, window, menu, instance, nullptr);
            // The multi-line box holds at most 2000 characters; ES_WANTRETURN makes Enter insert a
            // line break instead of going to a default button.
            SendMessageW(hwnd, EM_SETLIMITTEXT, 2000, 0);
            break;
        case ControlType::ListView:
            hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                   WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, 10, 10,
                                   window, menu, instance, nullptr);
            // Full-row selection lets a click anywhere on a row select it; double buffering draws
            // the list off-screen before showing it.
            SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
            break;
        case ControlType::DropDown:
            hwnd = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 10,
                                   300, window, menu, instance, nullptr);
            break;
        case ControlType::ListBox:
            // List box 1245 is made by create_activity_log and hidden straight away; the others
            // are plain list boxes without integral height, so they fill their rect exactly, and
            // they report clicks to the parent.
            if (def.id == 1245) {
                hwnd = create_activity_log(window, def.id);
                ShowWindow(hwnd, SW_HIDE);
            } else {
                hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                       WS_CHILD | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, 0, 0, 10,
                                       10, window, menu, instance, nullptr);
            }
            break;
        default:  // every button is owner-drawn and keeps its kind
            hwnd = CreateWindowExW(0, L"BUTTON", label(def).c_str(), WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 10, 10,
                                   window, menu, instance, nullptr);
            // The ButtonKind comes from casting the ControlType directly, so each button type's
            // value in ControlType is read as the ButtonKind with the same number.
            set_button_kind(hwnd, static_cast<ButtonKind>(def.type));
            subclass_button(hwnd);
            break;
    }
    return hwnd;
}

// Inserts the columns in the given order at a placeholder width of 100; apply_layout sets the real
// widths.
void add_columns(HWND list, std::initializer_list<const wchar_t*> names) {
    int index = 0;
    for (const wchar_t* name : names) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 100;
        column.pszText = const_cast<wchar_t*>(name);
        SendMessageW(list, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
    }
}

// Widths go to columns 0, 1, 2 and on in order; columns beyond the list keep their width.
void set_column_widths(HWND list, std::initializer_list<int> widths) {
    int index = 0;
    for (int w : widths) SendMessageW(list, LVM_SETCOLUMNWIDTH, index++, w);
}

// Fills the controls from one settings copy. The list views need their columns before any rows are
// added, and the drop-downs start with a selection even when nothing is saved.
void fill_initial_state(HWND window) {
    const core::Settings s = core::settings_copy();
    add_columns(control(window, 1220), {L"Name", L"Modified", L"Size", L"Sync State"});
    add_columns(control(window, 1246), {L"Device", L"OS", L"Camera Roll / Sync", L"Backed Up"});
    add_columns(control(window, 1317), {L"Date", L"Plan", L"Amount", L"Status"});

    HWND letters = control(window, 1230);
    int selected = 0;
    for (wchar_t c = L'I'; c <= L'Z'; ++c) {
        const wchar_t text[] = {c, L':', 0};
        SendMessageW(letters, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        if (!s.drive_letter.empty() && static_cast<wchar_t>(s.drive_letter[0]) == c) selected = c - L'I';
    }
    SendMessageW(letters, CB_SETCURSEL, selected, 0);

    HWND interval = control(window, 1421);
    // Item 1 (15 minutes) is the fallback when the saved interval is not one of the four; a saved
    // 30 selects item 2.
    int chosen = 1;
    for (int i = 0; i < 4; ++i) {
        const std::wstring text = L"Every " + std::to_wstring(kIntervals[i]) + L"m";
        SendMessageW(interval, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (kIntervals[i] == s.backup_interval_min) chosen = i;
    }
    SendMessageW(interval, CB_SETCURSEL, chosen, 0);

    HWND vaults = control(window, 1410);
    // Only one vault entry exists at this point, and it is selected.
    SendMessageW(vaults, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"(Current Cloud Vault)"));
    SendMessageW(vaults, CB_SETCURSEL, 0, 0);

    HWND folders = control(window, 1425);
    // At most the first 16 saved folders are listed; any further ones are not shown.
    for (std::size_t i = 0; i < s.custom_backup_folders.size() && i < 16; ++i) {
        const std::wstring path = core::utf8_to_wide(s.custom_backup_folders[i]);
        SendMessageW(folders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }

    // Pairs of check box id and value. Two boxes can follow the same setting: 1430 and 1432 both
    // show auto_dehydrate_days, which is checked when non-zero, and 1431 and 1433 both show
    // ransomware_shield. Box 1404 is checked when the run-key value read from the registry is
    // non-empty, not from the settings.
    const std::pair<int, bool> boxes[] = {
        {1420, s.auto_backup},          {1422, s.backup_desktop},      {1423, s.backup_documents},
        {1424, s.backup_pictures},      {1428, s.backup_videos},       {1429, s.backup_music},
        {1430, s.auto_dehydrate_days},  {1432, s.auto_dehydrate_days}, {1431, s.ransomware_shield},
        {1433, s.ransomware_shield},    {1405, s.auto_mount_drive},    {1406, s.auto_update},
        {1404, !core::reg_read_text(core::kRunKey, core::kRunValue, 600).empty()},
    };
    for (const auto& [id, on] : boxes) set_checked(control(window, id), on);

    // A saved email prefills box 1101; when none is saved the box stays empty.
    if (!s.customer_email.empty()) {
        SetWindowTextW(control(window, 1101), core::utf8_to_wide(s.customer_email, 192).c_str());
    }
}

// A brush is created and deleted on every call, so nothing stays selected or leaks between paints.
void fill_rect(HDC dc, const Rect& r, Rgb color) {
    HBRUSH brush = CreateSolidBrush(to_colorref(color));
    const RECT rc{r.left, r.top, r.right, r.bottom};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// Selects the role's font and restores the old one afterwards. DT_NOPREFIX is always added so an
// ampersand is drawn as itself. The background mode is left to the caller; paint_interface sets
// TRANSPARENT first.
void text(HDC dc, std::wstring_view s, Rect r, FontRole role, Rgb color, UINT format = DT_SINGLELINE | DT_END_ELLIPSIS) {
    HGDIOBJ old = SelectObject(dc, font(role));
    SetTextColor(dc, to_colorref(color));
    RECT rc{r.left, r.top, r.right, r.bottom};
    DrawTextW(dc, s.data(), static_cast<int>(s.size()), &rc, format | DT_NOPREFIX);
    SelectObject(dc, old);
}

// Draws a rounded card with a 14-pixel radius scaled for DPI; an empty or inverted rect draws
// nothing.
void card(HDC dc, const Rect& r) {
    const Palette& p = theme().palette;
    if (r.width() > 0 && r.height() > 0) fill_round_rect(dc, {r.left, r.top, r.right, r.bottom}, scaled(14), p.card, p.border, true);
}

// The same as card but with a 10-pixel radius and caller-chosen colours, for status and notice
// boxes.
void box(HDC dc, const Rect& r, Rgb fill, Rgb border) {
    if (r.width() > 0 && r.height() > 0) fill_round_rect(dc, {r.left, r.top, r.right, r.bottom}, scaled(10), fill, border, true);
}

// Reloads the icon only when the scaled size changes, so a DPI change gives a sharp icon without
// loading one on every paint.
HICON header_icon() {
    const int size = scaled(40);
    if (!g_header_icon || g_header_icon_size != size) {
        if (g_header_icon) DestroyIcon(g_header_icon);
        g_header_icon = load_app_icon(size);
        g_header_icon_size = size;
    }
    return g_header_icon;
}

std::wstring w(std::string_view s) { return core::utf8_to_wide(s); }

// The sign-in card's decoration: accent strip, icon, version pill, wordmark, headings and the note
// box, all at fixed scaled offsets from the card's top. The wordmark stops 8 pixels short of the
// pill, which is 124 wide and 28 in from the right edge.
void paint_sign_in(HDC dc, const Layout& l, const UiState& ui, const TextSlots& slots) {
    const Palette& p = theme().palette;
    const Rect c = l.sign_in_card;
    card(dc, c);
    fill_round_rect(dc, {c.left + scaled(10), c.top + 1, c.right - scaled(10), c.top + 1 + scaled(4)}, scaled(2), p.accent,
                    p.accent, false);
    DrawIconEx(dc, c.left + scaled(28), c.top + scaled(18), header_icon(), scaled(40), scaled(40), 0, nullptr, DI_NORMAL);
    const Rect pill{c.right - scaled(28) - scaled(124), c.top + scaled(22), c.right - scaled(28), c.top + scaled(46)};
    fill_round_rect(dc, {pill.left, pill.top, pill.right, pill.bottom}, scaled(12), p.accent_soft, p.accent_border, true);
    text(dc, L"v5.4.1 \u2022 Build 510", pill, FontRole::Body, p.accent_text, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    draw_wordmark(dc, c.left + scaled(80), c.top + scaled(18), pill.left - scaled(8));
    text(dc, L"Unified Hub: UK Cloud Drive (I:) \u2022 Antivirus & Shield \u2022 Support & Repairs",
         {c.left + scaled(80), c.top + scaled(46), c.right - scaled(28), c.top + scaled(66)}, FontRole::Body, p.muted_text);
    const int x = c.left + scaled(28), r = c.right - scaled(28);
    fill_rect(dc, {x, c.top + scaled(100), r, c.top + scaled(101)}, p.border);
    text(dc, L"1. Or Sign In via Email Address / UK Mobile (07...)", {x, c.top + scaled(172), r, c.top + scaled(192)},
         FontRole::Button, p.text);
    text(dc, L"2. 6-Digit Verification Code", {x, c.top + scaled(238), r, c.top + scaled(258)}, FontRole::Button, p.text);
    const Rect note{x, c.top + scaled(304), r, c.top + scaled(364)};
    // When ui.attention is set, the note box and its text switch to the danger colours.
    if (ui.attention) {
        box(dc, note, p.danger_background, p.danger_border);
    } else {
        box(dc, note, p.secondary_surface, p.accent_border);
    }
    text(dc, slots.sign_in_text, {note.left + scaled(12), note.top + scaled(6), note.right - scaled(12), note.bottom - scaled(6)},
         FontRole::Body, ui.attention ? p.danger_text : p.text, DT_WORDBREAK | DT_END_ELLIPSIS);
    fill_rect(dc, {x, c.top + scaled(372), r, c.top + scaled(373)}, p.border);
    text(dc, L"Quick-Connect Sync Token (tvcl_...)", {x, c.top + scaled(378), r, c.top + scaled(398)}, FontRole::Button, p.text);
}

// The header text runs from 68 pixels right of the header's left edge up to 12 pixels before the
// leftmost header button present in the layout. Buttons that are absent do not narrow it.
void paint_header(HDC dc, const Layout& l, const UiState& ui, const TextSlots& slots, const core::Settings& s) {
    const Palette& p = theme().palette;
    const Rect h = l.header;
    card(dc, h);
    fill_round_rect(dc, {h.left + scaled(10), h.top + 1, h.right - scaled(10), h.top + 1 + scaled(4)}, scaled(2), p.accent,
                    p.accent, false);
    DrawIconEx(dc, h.left + scaled(16), h.top + scaled(16), header_icon(), scaled(40), scaled(40), 0, nullptr, DI_NORMAL);
    int buttons_left = h.right - scaled(14);
    for (int id : {1200, 1201, 1202, 1226, 1203}) {
        if (auto it = l.controls.find(id); it != l.controls.end()) buttons_left = std::min(buttons_left, static_cast<int>(it->second.left));
    }
    const int tx = h.left + scaled(68);
    int text_right = buttons_left - scaled(12);
    // The drive pill, when there is room for it.
    if (ui.hub_shown && !ui.without_cloud && text_right - tx > scaled(130) + scaled(152)) {
        // Without a saved letter the pill shows I.
        const wchar_t letter = s.drive_letter.empty() ? L'I' : static_cast<wchar_t>(s.drive_letter[0]);
        const Rect pill{text_right - scaled(152), h.top + scaled(20), text_right, h.top + scaled(52)};
        const std::wstring label = ui.drive_ready ? std::wstring(L"\U0001F7E2 Drive ") + letter + L": Ready"
                                                  : std::wstring(L"Drive ") + letter + L": Offline";
        fill_round_rect(dc, {pill.left, pill.top, pill.right, pill.bottom}, scaled(16),
                        ui.drive_ready ? p.success_background : p.secondary_surface,
                        ui.drive_ready ? p.success_border : p.border, true);
        text(dc, label, pill, FontRole::Body, ui.drive_ready ? p.success_text : p.muted_text,
             DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        text_right = pill.left - scaled(12);
    }
    draw_wordmark(dc, tx, h.top + scaled(14), text_right);
    text(dc, slots.connection_line, {tx, h.top + scaled(42), text_right, h.top + scaled(62)}, FontRole::Body, p.muted_text);
}

// The sidebar's footer sits in the bottom 88 pixels: a divider and three lines. These show vault
// usage and shield state with the cloud, and a plain or managed notice without it.
void paint_sidebar(HDC dc, const Layout& l, const UiState& ui, const TextSlots& slots, const core::Settings& settings) {
    const Palette& p = theme().palette;
    const Rect s = l.sidebar;
    card(dc, s);
    const int top = s.bottom - scaled(88);
    fill_rect(dc, {s.left + scaled(14), top, s.right - scaled(14), top + 1}, p.border);
    const Rect line1{s.left + scaled(14), top + scaled(8), s.right - scaled(14), top + scaled(28)};
    const Rect line2{s.left + scaled(14), top + scaled(32), s.right - scaled(14), top + scaled(50)};
    const Rect line3{s.left + scaled(14), top + scaled(62), s.right - scaled(14), top + scaled(82)};
    // The cloud lines need both the settings to enable the cloud and the window not to be in its
    // without-cloud mode.
    const bool cloud = core::cloud_enabled(settings) && !ui.without_cloud;
    if (cloud) {
        text(dc, L"Vault Storage", line1, FontRole::Button, p.text);
        draw_usage_bar(dc, {line2.left, line2.top, line2.right, line2.top + scaled(8)}, ui.usage_percent, ui.used_bytes);
        text(dc, slots.usage_line, {line2.left, line2.top + scaled(10), line2.right, line2.top + scaled(28)},
             FontRole::Body, p.muted_text);
        text(dc, ui.alert ? L"\u26A0 Canary Shield Alert" : L"\U0001F6E1 Canary Shield Active", line3, FontRole::Body,
             ui.alert ? p.danger_text : p.success_text);
    } else {
        text(dc, settings.is_b2b_managed ? L"Managed IT Endpoint" : L"Tovix Desktop Hub", line1, FontRole::Button, p.text);
        text(dc, settings.is_b2b_managed ? L"\U0001F7E2 24/7 RMM & Support Active" : L"\U0001F7E2 Instant Support Ready",
             line2, FontRole::Body, p.success_text);
        // A managed machine shows its company name, or a generic line when the name is empty.
        std::wstring third = L"Sign in anytime for UK Cloud (I:)";
        if (settings.is_b2b_managed) {
            third = settings.b2b_company_name.empty() ? L"Managed Business Workstation" : w(settings.b2b_company_name);
        }
        text(dc, third, line3, FontRole::Body, p.muted_text);
    }
}

// The title takes 24 pixels; a non-empty description wraps in the band from 28 to 70 pixels below
// y.
void title_and_text(HDC dc, int x, int y, int right, std::wstring_view title, std::wstring_view description) {
    const Palette& p = theme().palette;
    text(dc, title, {x, y, right, y + scaled(24)}, FontRole::Section, p.text);
    if (!description.empty()) {
        text(dc, description, {x, y + scaled(28), right, y + scaled(70)}, FontRole::Body, p.muted_text,
             DT_WORDBREAK | DT_END_ELLIPSIS);
    }
}

// Draws each tab's cards and labels. For the two-column tabs, the left card runs from the
// content's left edge to 14 pixels past the left column. The right card runs from 14 pixels before
// the right column to the content's right edge.
void paint_content(HDC dc, const Layout& l, const UiState& ui, const TextSlots& slots, std::uint32_t tab) {
    const Palette& p = theme().palette;
    const int x0 = l.content.left + scaled(14);
    const int right = l.content.right - scaled(14);
    const Columns cols = two_columns(x0, right, theme().dpi);
    const int col = cols.width;
    const int rx = cols.right_x;
    const Rect left_card{l.content.left, l.content.top, x0 + col + scaled(14), l.content.bottom};
    const Rect right_card{rx - scaled(14), l.content.top, l.content.right, l.content.bottom};
    switch (tab) {
        case kTabFiles:
        case kTabPhotos:
        case kTabRecycleBin: {
            card(dc, l.content);
            // The caption pill fills the gap between the end of the toolbar and the search box,
            // and is drawn only when that gap is at least 40 pixels.
            const int caption_right = l.search_x - scaled(8);
            if (caption_right - l.toolbar_end_x >= scaled(40)) {
                const Rect pill{l.toolbar_end_x, scaled(142), caption_right, scaled(174)};
                fill_round_rect(dc, {pill.left, pill.top, pill.right, pill.bottom}, pill.height() / 2, p.secondary_surface,
                                p.secondary_surface, false);
                text(dc, slots.listing_caption, {pill.left + scaled(12), pill.top, pill.right - scaled(12), pill.bottom},
                     FontRole::Body, p.muted_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
            }
            const Rect tip{x0, l.content.bottom - scaled(28), right, l.content.bottom - scaled(6)};
            if (ui.progress) {
                // The percent is clamped to 4 to 100 so the bar always shows a little fill; 50% on
                // a 400-pixel track fills 200 pixels.
                const int pct = std::clamp(ui.progress_percent, 4, 100);
                fill_round_rect(dc, {tip.left, tip.top + scaled(6), tip.right, tip.top + scaled(14)}, scaled(4),
                                p.secondary_surface, p.secondary_surface, false);
                fill_round_rect(dc, {tip.left, tip.top + scaled(6), tip.left + tip.width() * pct / 100, tip.top + scaled(14)},
                                scaled(4), p.accent, p.accent, false);
            } else {
                const wchar_t* line =
                    tab == kTabFiles ? L"Tip: Right-click any item for Offline Pin / Free Up Space / Share Link, or drag & drop files here."
                    : tab == kTabPhotos ? L"Tip: Double-click or press Spacebar on any photo to open the built-in Quick-Look Lightbox!"
                                        : L"Items in Recycle Bin are retained for 30 days. Select items and click Restore to recover them.";
                text(dc, line, tip, FontRole::Body, p.faint_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
            }
            break;
        }
        case kTabBackup:
            card(dc, left_card);
            card(dc, right_card);
            title_and_text(dc, x0, scaled(108), x0 + col, L"PC Folder Backup & Smart Space Protection", L"");
            text(dc, L"Protected PC Folders (Incremental SHA-256):", {x0, scaled(176), x0 + col, scaled(196)}, FontRole::Body, p.muted_text);
            text(dc, L"Custom Backup Folders:", {x0, scaled(264), x0 + col, scaled(284)}, FontRole::Body, p.muted_text);
            title_and_text(dc, rx, scaled(108), right, L"Local Cloud Drive (Devices and drives)", L"");
            text(dc, slots.drive_status, {rx, scaled(140), right, scaled(170)}, FontRole::Body,
                 ui.drive_ready ? p.success_text : p.muted_text);
            text(dc, L"Linked Mobile & Desktop Devices (Camera Roll & Sync)", {rx, scaled(262), right, scaled(284)},
                 FontRole::Body, p.muted_text);
            break;
        case kTabShieldPage: {
            card(dc, left_card);
            card(dc, right_card);
            title_and_text(dc, x0, scaled(108), x0 + col, L"Fendrix Protection, Pop-Up Cleaner & AI Checker", L"");
            const std::int32_t shield_level = shield::current_level();
            const shield::Counters counters = shield::counters();
            const Rect level{x0, scaled(140), x0 + col, scaled(204)};
            // Level 0 counts as paused and is drawn in the warning colours; any other level uses
            // the success colours.
            const bool paused = shield_level == 0;
            box(dc, level, paused ? p.warning_background : p.success_background, paused ? p.warning_border : p.success_border);
            text(dc, w(shield::level_line(shield_level)),
                 {level.left + scaled(12), level.top + scaled(8), level.right - scaled(12), level.top + scaled(30)},
                 FontRole::Button, paused ? p.warning_text : p.success_text);
            text(dc, w(shield::counters_line(shield::remote_tools_blocked(), counters)),
                 {level.left + scaled(12), level.top + scaled(34), level.right - scaled(12), level.bottom - scaled(6)},
                 FontRole::Body, p.muted_text);
            text(dc, L"UK AI Scam SMS, Email & Suspicious Link Checker:", {x0, scaled(294), x0 + col, scaled(314)},
                 FontRole::Body, p.muted_text);
            title_and_text(dc, rx, scaled(108), right, L"Multi-Engine Antivirus & Encrypted Quarantine Vault", L"");
            const Rect status{rx, scaled(140), right, scaled(214)};
            box(dc, status, p.secondary_surface, p.accent_border);
            text(dc, shield::shield_status_text(),
                 {status.left + scaled(12), status.top + scaled(8), status.right - scaled(12), status.bottom - scaled(8)},
                 FontRole::Body, p.text, DT_WORDBREAK | DT_END_ELLIPSIS);
            // The quarantine's records join with the quarantine vault.
            text(dc, w(shield::quarantine_line(0, counters.malware_quarantined)), {rx, scaled(264), right, scaled(286)},
                 FontRole::Body, p.muted_text);
            break;
        }
        case kTabSupportPage: {
            card(dc, left_card);
            card(dc, right_card);
            title_and_text(dc, x0, scaled(108), x0 + col, L"1-Click Live Engineer Screen Share (Brackwell)",
                           L"On the phone with an Tovix engineer (07700 900461)? Click below to launch our lightweight signed "
                           L"Beacon helper and read out your 4-digit session code \u2014 no website hunting needed.");
            const Rect status{x0, scaled(186), x0 + col, scaled(242)};
            box(dc, status, p.secondary_surface, p.accent_border);
            text(dc, slots.support_status, {status.left + scaled(12), status.top + scaled(6), status.right - scaled(12), status.bottom - scaled(6)},
                 FontRole::Body, p.text, DT_WORDBREAK | DT_END_ELLIPSIS);
            text(dc, L"Browser Locked on a Fake 'Call Microsoft' Screen?", {x0, scaled(346), x0 + col, scaled(370)},
                 FontRole::Button, p.danger_text);
            title_and_text(dc, rx, scaled(108), right, L"Workshop Repairs, Check-Ins & DO Dodad",
                           L"Worried you clicked a suspicious link or have a device in our Brackwell workshop? Alert our live "
                           L"queue in 1 click, track your repair, or launch DO Dodad.");
            // The closing box is pinned 14 pixels above the content's bottom and is 64 pixels
            // tall, so it moves with the window height.
            const Rect ok{rx, l.content.bottom - scaled(14) - scaled(64), right, l.content.bottom - scaled(14)};
            box(dc, ok, p.success_background, p.success_border);
            text(dc, L"\u2713 Unified Tovix Hub v5.4 Active\r\nYour Cloud Drive (I:), Antivirus & Shield, Support & Repairs, "
                     L"and DO Dodad live together in one 5-pillar tray app.",
                 {ok.left + scaled(12), ok.top + scaled(6), ok.right - scaled(12), ok.bottom - scaled(6)}, FontRole::Body,
                 p.success_text, DT_WORDBREAK | DT_END_ELLIPSIS);
            break;
        }
        case kTabBilling: {
            card(dc, l.content);
            card(dc, l.right_card);
            const int lx = l.content.left + scaled(18), lr = l.content.right - scaled(18);
            text(dc, slots.plan_label, {lx, scaled(146), lr, scaled(170)}, FontRole::Section, p.text);
            text(dc, slots.billing_line, {lx, scaled(172), lr, scaled(190)}, FontRole::Body, p.muted_text);
            text(dc, slots.usage_line, {lx, scaled(192), lr, scaled(208)}, FontRole::Body, p.muted_text);
            draw_usage_bar(dc, {lx, scaled(212), lr, scaled(220)}, ui.usage_percent, ui.used_bytes);
            const Rect message{lx, scaled(230), lr, scaled(290)};
            const AccountPage& page = account_page();
            // With a scheduled change the warning box replaces the plan message. Its text stops
            // 170 pixels short of the right edge, and std::max keeps that right edge from falling
            // left of the text's left edge.
            if (page.scheduled_change) {
                // The period-end notice, beside "Resume Subscription".
                box(dc, message, p.warning_background, p.warning_border);
                text(dc, w(page.scheduled_text), {message.left + scaled(12), message.top + scaled(8),
                     std::max(message.left + scaled(12), message.right - scaled(170)), message.bottom - scaled(8)},
                     FontRole::Body, p.warning_text, DT_WORDBREAK | DT_END_ELLIPSIS);
            } else {
                box(dc, message, p.secondary_surface, p.border);
                // The plan message is drawn in the accent colour while the page's watch is active,
                // otherwise muted.
                text(dc, slots.plan_message, {message.left + scaled(12), message.top + scaled(8), message.right - scaled(12),
                     message.bottom - scaled(8)}, FontRole::Body, page.watch.active() ? p.accent_text : p.muted_text,
                     DT_WORDBREAK | DT_END_ELLIPSIS);
            }
            text(dc, L"Billing Cycle:", {lx, scaled(300), l.content.left + scaled(128), scaled(330)}, FontRole::Body,
                 p.muted_text, DT_SINGLELINE | DT_VCENTER);
            // The footnote's top is whichever is lower, 500 scaled pixels or 48 above the
            // content's bottom, so it never rises above 500.
            text(dc, L"Upgrades prorate unused credit automatically via Square UK. Cancellations & downgrades take "
                     L"effect at period end \u2014 files are never deleted.",
                 {lx, std::max(scaled(500), l.content.bottom - scaled(48)), lr, l.content.bottom - scaled(8)},
                 FontRole::Body, p.faint_text, DT_WORDBREAK | DT_END_ELLIPSIS);
            title_and_text(dc, l.right_card.left + scaled(18), scaled(148), l.right_card.right - scaled(18), L"Billing & Receipts", L"");
            text(dc, L"Double-click any payment row to view receipt:", {l.right_card.left + scaled(18), scaled(180),
                 l.right_card.right - scaled(18), scaled(200)}, FontRole::Body, p.faint_text);
            break;
        }
        case kTabAccount: {
            card(dc, l.content);
            card(dc, l.right_card);
            const int lx = l.content.left + scaled(18), lr = l.content.right - scaled(18);
            title_and_text(dc, lx, scaled(146), lr, L"Appearance, Startup & Smart Protection", L"");
            text(dc, L"Theme:", {lx, scaled(176), l.content.left + scaled(88), scaled(206)}, FontRole::Body, p.muted_text,
                 DT_SINGLELINE | DT_VCENTER);
            // With the cloud: dividers between the groups, the restore-assist heading above its box
            // and its status below, and the vault switcher's label. Placed from the boxes' own rects.
            const auto at = [&](int id) -> const Rect* {
                const auto it = l.controls.find(id);
                return it == l.controls.end() ? nullptr : &it->second;
            };
            const auto divider = [&](int y) { fill_rect(dc, {lx, y, lr, y + 1}, p.border); };
            if (const Rect* restore = at(1408)) {
                // The divider sits halfway between 1406's bottom and 1430's top; a bottom of 300
                // and a top of 320 put it at 310.
                if (const Rect* update = at(1406); update && at(1430)) divider((update->bottom + at(1430)->top) / 2);
                if (const Rect* canary = at(1431)) divider(canary->bottom + scaled(6));
                text(dc, L"UK GDPR 2-Hour Engineer Restore Assist", {lx, restore->top - scaled(20), lr, restore->top - scaled(2)},
                     FontRole::Button, p.text);
                text(dc, slots.restore_access, {lx + scaled(30), restore->bottom, lr, restore->bottom + scaled(18)},
                     FontRole::Body, p.faint_text);
            }
            if (const Rect* vaults = at(1410)) {
                // The divider is 26 pixels above the vault drop-down, and its label fills the band
                // from 20 to 2 pixels above it.
                divider(vaults->top - scaled(26));
                text(dc, L"Multi-Vault Switcher:", {lx, vaults->top - scaled(20), lr, vaults->top - scaled(2)},
                     FontRole::Body, p.muted_text);
            }
            const int rx = l.right_card.left + scaled(18), rr = l.right_card.right - scaled(18);
            title_and_text(dc, rx, scaled(146), rr, L"Live Sync & Backup Activity Log", L"");
            text(dc, slots.backup_status, {rx, scaled(174), rr, scaled(194)}, FontRole::Body, p.muted_text);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Creation must come before fonts and filling, since both look controls up by id.
void create_controls(HWND window) {
    for (const ControlDef& def : control_defs()) create_one(window, def);
    refresh_control_fonts(window);
    fill_initial_state(window);
}

// Builds the layout's inputs from the UI state and a fresh settings copy. Shield and mover are
// allowed unless the machine is managed without that permission.
UiMode current_mode(const UiState& ui) {
    const core::Settings s = core::settings_copy();
    UiMode m;
    m.hub_shown = ui.hub_shown;
    m.without_cloud = ui.without_cloud;
    m.cloud_enabled = core::cloud_enabled(s);
    m.managed = s.is_b2b_managed;
    m.allow_shield = !s.is_b2b_managed || s.b2b_allow_shield;
    m.allow_mover = !s.is_b2b_managed || s.b2b_allow_mover;
    m.has_token = !s.sync_token.empty();
    m.web_setup = ui.web_setup;
    m.tab = ui.tab;
    m.subscription_ends = account_page().scheduled_change;
    return m;
}

// Lays out the client area, restyles the header's sign-in/sign-out button and moves every control
// to its rect. It returns the stored layout, which stays valid until the next call.
const Layout& apply_layout(HWND window, const UiState& ui) {
    RECT client;
    GetClientRect(window, &client);
    const UiMode mode = current_mode(ui);
    const int dpi = theme().dpi;
    // Each label is measured once per pass, in the button font.
    std::map<int, int> widths;
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font(FontRole::Button));
    // Reads up to 159 characters of the control's text and measures it on the screen DC with the
    // button font selected, caching the width by id for this pass.
    const TextWidth measure = [&](int id) {
        if (auto it = widths.find(id); it != widths.end()) return it->second;
        wchar_t label[160] = {};
        GetWindowTextW(control(window, id), label, 160);
        SIZE size{};
        GetTextExtentPoint32W(screen, label, lstrlenW(label), &size);
        return widths[id] = size.cx;
    };
    // compute_layout calls measure, so the screen DC keeps the button font selected until it
    // returns, and only then is the font restored and the DC released.
    g_layout = compute_layout(client.right, client.bottom, dpi, mode, measure);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    // When the layout could not be computed, the controls keep their old positions and visibility.
    if (!g_layout.laid_out) return g_layout;

    // The sign-in button of the header reads "🔑 Sign In" without the cloud.
    HWND sign_out = control(window, 1203);
    // Restyled on every pass: a primary sign-in button in the without-cloud mode, a danger Sign
    // Out button otherwise.
    set_button_kind(sign_out, ui.without_cloud ? ButtonKind::Primary : ButtonKind::Danger);
    SetWindowTextW(sign_out, ui.without_cloud ? L"\U0001F511 Sign In" : L"Sign Out");

    // All moves go through one deferred batch so the controls change together. If a step fails,
    // batch becomes null and the remaining controls are not moved this pass.
    HDWP batch = BeginDeferWindowPos(static_cast<int>(control_defs().size()));
    for (const ControlDef& def : control_defs()) {
        HWND hwnd = control(window, def.id);
        if (!hwnd) continue;
        const auto it = g_layout.controls.find(def.id);
        // A control with no rect in the layout is hidden; one with a rect is moved, sized and
        // shown.
        if (it == g_layout.controls.end()) {
            if (batch) batch = DeferWindowPos(batch, hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        const Rect& r = it->second;
        if (batch) {
            batch = DeferWindowPos(batch, hwnd, nullptr, r.left, r.top, r.width(), r.height(), SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (batch) EndDeferWindowPos(batch);

    // File list columns follow its width.
    if (auto it = g_layout.controls.find(1220); it != g_layout.controls.end()) {
        // The name column takes what is left after the other three; a list 800 pixels wide at 100%
        // gives 800 - 372 = 428. The fixed three add up to 350, leaving 22 for the border and
        // scroll bar, and the name column never drops below 160.
        set_column_widths(control(window, 1220), {std::max(scaled(160), it->second.width() - scaled(372)), scaled(144), scaled(90), scaled(116)});
    }
    if (auto it = g_layout.controls.find(1246); it != g_layout.controls.end()) {
        // The device column takes the width left after the three fixed columns and a 20-pixel
        // margin, never less than 90.
        set_column_widths(control(window, 1246), {std::max(scaled(90), it->second.width() - scaled(68) - scaled(128) - scaled(72) - scaled(20)),
                                                  scaled(68), scaled(128), scaled(72)});
    }
    if (auto it = g_layout.controls.find(1317); it != g_layout.controls.end()) {
        // Here the second column takes the remaining width, after the fixed 82, 64 and 60 and an
        // 18-pixel margin, never less than 80.
        set_column_widths(control(window, 1317), {scaled(82), std::max(scaled(80), it->second.width() - scaled(82) - scaled(64) - scaled(60) - scaled(18)),
                                                  scaled(64), scaled(60)});
    }
    return g_layout;
}

// The layout from the last apply_layout call, with no new computation.
const Layout& last_layout() { return g_layout; }

// Fills the whole client area first and makes text backgrounds transparent; with no layout yet it
// stops there, before the status strip.
void paint_interface(HDC dc, const RECT& client, const UiState& ui, const TextSlots& slots) {
    const Palette& p = theme().palette;
    FillRect(dc, &client, theme().window_brush);
    SetBkMode(dc, TRANSPARENT);
    const Layout& l = g_layout;
    if (!l.laid_out) return;
    if (!ui.hub_shown) {
        paint_sign_in(dc, l, ui, slots);
    } else {
        // One copy of the settings serves the whole paint.
        const core::Settings settings = core::settings_copy();
        paint_header(dc, l, ui, slots, settings);
        paint_sidebar(dc, l, ui, slots, settings);
        paint_content(dc, l, ui, slots, l.tab);
    }
    // The status strip: the last result (or the shield's alert), and the version at the right.
    fill_rect(dc, l.status, p.secondary_surface);
    // The status text ends 240 pixels from the right, leaving the space the version text is
    // right-aligned in.
    const Rect status{l.status.left + scaled(16), l.status.top, l.status.right - scaled(240), l.status.bottom};
    // The alert banner replaces the status line only while an alert is raised and the banner has
    // text.
    if (ui.alert && !slots.alert_banner.empty()) {
        text(dc, slots.alert_banner, status, FontRole::Body, p.danger_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    } else {
        text(dc, slots.status_line, status, FontRole::Body, p.muted_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
    text(dc, L"Tovix Hub  \u2022  v5.4.1 \u2022 Build 510", {l.status.right - scaled(240), l.status.top, l.status.right - scaled(16), l.status.bottom},
         FontRole::Body, p.accent_text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
}

// Buttons get the button font and all other controls the input font; TRUE asks each control to
// redraw.
void refresh_control_fonts(HWND window) {
    for (const ControlDef& def : control_defs()) {
        HWND hwnd = control(window, def.id);
        if (!hwnd) continue;
        const FontRole role = is_button(def.type) ? FontRole::Button : FontRole::Input;
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font(role)), TRUE);
    }
}

// Buttons are skipped; every other control gets the dark or light control style. List views also
// get explicit background, text-background and text colours.
void refresh_control_theme(HWND window) {
    const bool dark = theme().palette.dark;
    const Palette& p = theme().palette;
    for (const ControlDef& def : control_defs()) {
        HWND hwnd = control(window, def.id);
        if (!hwnd || is_button(def.type)) continue;
        set_dark_controls(hwnd, dark);
        if (def.type == ControlType::ListView) {
            SendMessageW(hwnd, LVM_SETBKCOLOR, 0, to_colorref(p.input_background));
            SendMessageW(hwnd, LVM_SETTEXTBKCOLOR, 0, to_colorref(p.input_background));
            SendMessageW(hwnd, LVM_SETTEXTCOLOR, 0, to_colorref(p.text));
        }
    }
}

}  // namespace hub::ui
