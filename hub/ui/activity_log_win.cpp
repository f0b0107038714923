/*
 * Runs the Win32 side of the activity log, the wordmark and a modal folder-name prompt. append_log
 * inserts the line directly when called on the list box's own thread. From any other thread it
 * posts a heap copy under a registered message, and the list box's subclass procedure takes,
 * inserts and frees that copy. ask_folder_name keeps a PromptState on its stack and hands its
 * address to prompt_proc through the creation parameters and the window user data. It then pumps
 * messages until finish_prompt marks that state done or a quit message arrives.
 */
#include "hub/ui/activity_log_win.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "hub/core/text_win.h"
#include "hub/ui/activity_log.h"
#include "hub/ui/theme_win.h"

namespace hub::ui {

namespace {

constexpr wchar_t kAppendMessageName[] = L"TovixHubActivityLogAppend";
constexpr wchar_t kPromptClass[] = L"TovixCloudModalPromptV400";
constexpr wchar_t kPromptTitle[] = L"Create New Cloud Folder";
constexpr wchar_t kPromptLabel[] = L"Enter new folder name:";
constexpr int kPromptCreate = 1;
constexpr int kPromptCancel = 2;
constexpr int kPromptEdit = 100;

// The id is registered once and cached. A zero result means registration failed, and list_proc
// checks for zero so no real message is taken for it.
UINT append_message() {
    static const UINT id = RegisterWindowMessageW(kAppendMessageName);
    return id;
}

void append_on_own_thread(HWND list, std::wstring_view text) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The text goes through UTF-8 so that format_log_line's stamp and its 359-unit cap apply, then
    // comes back to UTF-16 limited to kLogLineUnits.
    const std::string line8 = format_log_line(now.wHour, now.wMinute, now.wSecond, core::wide_to_utf8(text));
    const std::wstring line = core::utf8_to_wide(line8, kLogLineUnits);
    // Index 0 puts the newest line at the top, the same order ActivityLogModel keeps.
    SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    if (HDC dc = GetDC(list)) {
        // The line is measured in the same input font that create_activity_log gives the list box,
        // so the extent fits the drawn text.
        HGDIOBJ old = SelectObject(dc, font(FontRole::Input));
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(list, dc);
        const int current = static_cast<int>(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
        const int wanted = next_log_extent(current, size.cx, theme().dpi);
        // next_log_extent never shrinks, so the set is skipped unless the width grew. A 300 px
        // line asks for 300 plus the scaled 24.
        if (wanted > current) SendMessageW(list, LB_SETHORIZONTALEXTENT, wanted, 0);
    }
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // Each insert removes at most one row, the bottom and oldest one, which holds the count at
    // 150.
    if (count > static_cast<LRESULT>(kMaxLogLines)) SendMessageW(list, LB_DELETESTRING, count - 1, 0);
}

LRESULT CALLBACK list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    if (message == append_message() && message != 0) {
        // append_log released this pointer after a successful post. Wrapping it here frees the
        // copy once the line is inserted.
        const std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lparam));
        if (text) append_on_own_thread(list, *text);
        return 0;
    }
    return DefSubclassProc(list, message, wparam, lparam);
}

// Lives on ask_folder_name's stack for the whole modal loop. done ends the loop, and accepted
// together with text is the answer.
struct PromptState {
    HWND edit = nullptr;
    bool done = false;
    bool accepted = false;
    std::wstring text;
};

void finish_prompt(HWND window, PromptState& state, bool accept) {
    if (accept) {
        wchar_t buffer[256] = {};
        // The 256-unit buffer bounds the read; ask_folder_name also limits the edit to 200
        // characters.
        GetWindowTextW(state.edit, buffer, 256);
        state.text = buffer;
    }
    state.accepted = accept;
    state.done = true;
    // done is set before the window goes, so the modal loop stops at its next check.
    DestroyWindow(window);
}

LRESULT CALLBACK prompt_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The state is null until WM_NCCREATE stores the creation parameter, which is why every use of
    // state below is guarded.
    auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT client;
            GetClientRect(window, &client);
            FillRect(dc, &client, theme().card_brush ? theme().card_brush : GetSysColorBrush(COLOR_WINDOW));
            RECT label{scaled(22), scaled(20), client.right - scaled(22), scaled(52)};
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, to_colorref(theme().palette.text));
            HGDIOBJ old = SelectObject(dc, font(FontRole::Button));
            DrawTextW(dc, kPromptLabel, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
            SelectObject(dc, old);
            EndPaint(window, &ps);
            return 0;
        }
        // WM_PAINT fills the whole client area, so erasing is skipped.
        case WM_ERASEBKGND:
            return 1;
        case WM_DRAWITEM:
            paint_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_CTLCOLOREDIT:
            SetTextColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.text));
            SetBkColor(reinterpret_cast<HDC>(wparam), to_colorref(theme().palette.input_background));
            return reinterpret_cast<LRESULT>(theme().input_brush);
        case WM_COMMAND:
            if (state && (LOWORD(wparam) == kPromptCreate || LOWORD(wparam) == kPromptCancel)) {
                finish_prompt(window, *state, LOWORD(wparam) == kPromptCreate);
                return 0;
            }
            break;
        // Closing counts as cancel. Returning 0 keeps DefWindowProcW from destroying the window a
        // second time.
        case WM_CLOSE:
            if (state) finish_prompt(window, *state, false);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The width is the larger of 98 scaled units and the text width plus 34 scaled, and the button
// ends at right. At a scale of one, a 100 px label gets 134 px and starts at right minus 134.
HWND make_prompt_button(HWND parent, int id, const wchar_t* text, ButtonKind kind, int right, int y) {
    int width = scaled(98);
    if (HDC dc = GetDC(parent)) {
        HGDIOBJ old = SelectObject(dc, font(FontRole::Button));
        SIZE size{};
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        SelectObject(dc, old);
        ReleaseDC(parent, dc);
        width = std::max(width, static_cast<int>(size.cx) + scaled(34));
    }
    HWND button = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                                  right - width, y, width, scaled(34), parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    set_button_kind(button, kind);
    subclass_button(button);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font(FontRole::Button)), FALSE);
    return button;
}

}  // namespace

HWND create_activity_log(HWND parent, int id) {
    HWND list = CreateWindowExW(0, L"LISTBOX", L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, 0,
                                0, 10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    if (!list) return nullptr;
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font(FontRole::Input)), FALSE);
    // Subclass id 1 routes the registered append message to list_proc.
    SetWindowSubclass(list, list_proc, 1, 0);
    return list;
}

void append_log(HWND list, std::wstring_view text) {
    if (!list || text.empty()) return;
    DWORD owner_thread = GetWindowThreadProcessId(list, nullptr);
    if (owner_thread == GetCurrentThreadId()) {
        append_on_own_thread(list, text);
    } else {
        // The list box's own thread does the whole insertion, so lines never interleave. The line
        // is posted, never sent: a worker that holds a lock the user-interface thread is waiting
        // for must not wait for that thread in turn.
        auto copy = std::make_unique<std::wstring>(text);
        // Ownership passes to list_proc only when the post succeeds; otherwise the unique_ptr
        // frees the copy here.
        if (PostMessageW(list, append_message(), 0, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
    }
}

void draw_wordmark(HDC dc, int x, int y, int right_limit) {
    static constexpr wchar_t kName[] = L"Tovix Hub";
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, font(FontRole::Brand));
    SIZE letter{};
    // Only the first character is measured, in the brand font, to find where the title-font rest
    // begins.
    GetTextExtentPoint32W(dc, kName, 1, &letter);
    RECT first{x, y, x + letter.cx + 4, y + scaled(26)};
    SetTextColor(dc, to_colorref(kBrandColor));
    DrawTextW(dc, kName, 1, &first, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, font(FontRole::Title));
    // The rest starts one scaled unit past that letter and one pixel lower, and ends at
    // right_limit with an ellipsis.
    RECT rest{x + letter.cx + scaled(1), y + 1, right_limit, y + scaled(26)};
    SetTextColor(dc, to_colorref(theme().palette.text));
    DrawTextW(dc, kName + 1, -1, &rest, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
}

std::optional<std::wstring> ask_folder_name(HWND owner) {
    static bool registered = false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The class is registered once per process, and a class that already exists also counts as
    // success.
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = prompt_proc;
        wc.hInstance = instance;
        wc.hIcon = load_app_icon(32);
        wc.hIconSm = load_app_icon(16);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kPromptClass;
        registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    const DWORD style = WS_POPUPWINDOW | WS_DLGFRAME;
    const DWORD ex_style = WS_EX_DLGMODALFRAME;
    // The 390 by 158 scaled client area is grown to a full window size for the chosen styles.
    RECT frame{0, 0, scaled(390), scaled(158)};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT over{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &over);
    // The prompt is centred on the owner's window rectangle, or on the primary screen when there
    // is no owner.
    const int x = over.left + (over.right - over.left - width) / 2;
    const int y = over.top + (over.bottom - over.top - height) / 2;

    PromptState state;
    // The owner is disabled before the prompt exists and is re-enabled both when creation fails
    // and after the loop, which makes the prompt modal.
    if (owner) EnableWindow(owner, FALSE);
    HWND window = CreateWindowExW(ex_style, kPromptClass, kPromptTitle, style, x, y, width, height, owner, nullptr,
                                  instance, &state);
    if (!window) {
        if (owner) EnableWindow(owner, TRUE);
        return std::nullopt;
    }
    set_title_bar(window, theme().palette.dark);
    state.edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"New Folder", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                 scaled(22), scaled(58), scaled(346), scaled(30), window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPromptEdit)), instance, nullptr);
    SendMessageW(state.edit, WM_SETFONT, reinterpret_cast<WPARAM>(font(FontRole::Input)), FALSE);
    SendMessageW(state.edit, EM_SETLIMITTEXT, 200, 0);
    if (theme().palette.dark) set_dark_controls(state.edit, true);
    const int right = scaled(368);
    HWND cancel = make_prompt_button(window, kPromptCancel, L"Cancel", ButtonKind::Secondary, right, scaled(106));
    RECT cancel_rect;
    GetWindowRect(cancel, &cancel_rect);
    // Cancel's screen rectangle is mapped to client coordinates so that Create can end 10 scaled
    // units to its left.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&cancel_rect), 2);
    make_prompt_button(window, kPromptCreate, L"Create", ButtonKind::Primary, cancel_rect.left - scaled(10),
                       scaled(106));
    ShowWindow(window, SW_SHOW);
    SetFocus(state.edit);
    SendMessageW(state.edit, EM_SETSEL, 0, -1);

    MSG msg{};
    while (!state.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Enter and Escape in the prompt or its children are caught before IsDialogMessageW and
        // act as accept and cancel directly.
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
            (msg.hwnd == window || IsChild(window, msg.hwnd))) {
            finish_prompt(window, state, msg.wParam == VK_RETURN);
            continue;
        }
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // GetMessageW consumed a WM_QUIT, so it is posted again for the caller's own message loop.
    if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
    if (owner) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    // An accepted but empty name gives nothing, the same as a cancel.
    if (state.accepted && !state.text.empty()) return state.text;
    return std::nullopt;
}

}  // namespace hub::ui
