/*
 * Computes, without touching any window, which controls the main window shows and the rectangle of
 * each, for a client size, DPI and UiMode. compute_layout first fixes the shown tab through
 * corrected_tab and places the status strip. It then places either the centred sign-in card, or
 * the header buttons, the navigation stack and one per-tab helper, each writing through a Placer
 * into the shared Layout. The helpers place controls freely, and a final pass drops every
 * rectangle that control_visible rejects, keeping More only when toolbar buttons overflowed.
 */
#include "hub/ui/layout.h"

#include <algorithm>
#include <initializer_list>

namespace hub::ui {

namespace {

// Linear membership test over a braced list of ids, used by the grouped visibility rules.
bool in(int id, std::initializer_list<int> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Places controls of one row from x, shrinking them all alike when the row is wider than avail.
class Placer {
public:
    // Holds a reference to the Layout being filled, so the Placer must not outlive it; every put
    // lands in layout_.controls.
    Placer(Layout& layout, int dpi) : layout_(layout), dpi_(dpi) {}
    // Converts a design value to pixels for this Placer's DPI through scale.
    int s(int v) const { return scale(v, dpi_); }
    int dpi() const { return dpi_; }

    // Negative sizes, which the subtractions in the helpers produce on narrow clients, are clamped
    // to zero. The stored Rect keeps right and bottom rather than width and height, and a second
    // put for the same id replaces the first.
    void put(int id, int x, int y, int w, int h) {
        if (w < 0) w = 0;
        if (h < 0) h = 0;
        layout_.controls[id] = {x, y, x + w, y + h};
    }

    // A row of controls from x within avail pixels; widths are their wishes. Returns the row's end.
    int row(int x, int y, int h, int avail, const std::vector<std::pair<int, int>>& items, int gap) {
        // An empty row occupies nothing and returns its start.
        if (items.empty()) return x;
        // Gaps fall only between items, so n items take n-1 gaps.
        const int gaps = gap * static_cast<int>(items.size() - 1);
        // The wishes are summed in long long so that many large widths cannot overflow before the
        // comparison.
        long long wanted = 0;
        for (const auto& item : items) wanted += item.second;
        const int room = std::max(0, avail - gaps);
        int cursor = x;
        for (std::size_t i = 0; i < items.size(); ++i) {
            int w = items[i].second;
            // Each width shrinks by the same ratio room/wanted, rounding down. With avail 300, gap
            // 8 and three wishes of 120, room is 284 and wanted is 360, so each width becomes
            // 120*284/360 = 94 and the row spans 3*94+2*8 = 298. A row only runs past avail when
            // the gaps alone already do.
            if (wanted > room) w = static_cast<int>(static_cast<long long>(w) * room / std::max(1LL, wanted));
            put(items[i].first, cursor, y, w, h);
            cursor += w + gap;
        }
        // The last item added a trailing gap, so it is taken back to return the true right edge.
        return cursor - gap;
    }

private:
    Layout& layout_;
    int dpi_;
};

// Centres the sign-in card in the client. Each text field is paired with a side button on the same
// row, at fixed offsets from the card top.
void layout_sign_in(Layout& out, int width, int height, int dpi, const UiMode& mode) {
    Placer p(out, dpi);
    // The card is 540 wide at most, shrinks to leave a 16 margin on each side, and is zero when
    // the client is narrower than both margins.
    const int card_w = std::min(p.s(540), std::max(0, width - 2 * p.s(16)));
    const int card_h = p.s(548);
    const int left = (width - card_w) / 2;
    // On a short client the card is pinned 10 below the top instead of being centred off the top
    // edge, so it may run past the bottom.
    const int top = std::max(p.s(10), (height - card_h) / 2);
    out.sign_in_card = {left, top, left + card_w, top + card_h};
    const int x0 = left + p.s(28);
    const int inner = std::max(0, card_w - 2 * p.s(28));
    // Side buttons take 160 at most and never more than half the inner width; the field gets what
    // remains after the 8 gap.
    const int side = std::min(p.s(160), inner / 2);
    const int gap = p.s(8);
    const int field = std::max(0, inner - side - gap);
    p.put(1109, x0, top + p.s(120), inner, p.s(38));
    p.put(1101, x0, top + p.s(196), field, p.s(34));
    p.put(1102, x0 + field + gap, top + p.s(196), side, p.s(34));
    p.put(1103, x0, top + p.s(262), field, p.s(34));
    p.put(1104, x0 + field + gap, top + p.s(262), side, p.s(34));
    p.put(1106, x0, top + p.s(400), field, p.s(34));
    p.put(1107, x0 + field + gap, top + p.s(400), side, p.s(34));
    p.put(1108, x0, top + p.s(448), inner, p.s(36));
    // The web-setup control is placed only while that step is pending, matching control_visible's
    // rule for 1105.
    if (mode.web_setup) p.put(1105, x0, top + p.s(494), inner, p.s(34));
}

// Lays out the Files, Photos and Recycle Bin tabs in three rows above the list. It reads back
// out.controls, so it depends on the order in which controls are placed.
void layout_file_tabs(Layout& out, const Placer& measure, Placer& p, int x0, int right, int bottom, std::uint32_t tab,
                      const TextWidth& tw, int dpi) {
    auto bw = [&](int id) { return button_width(id, dpi, tw); };
    const int content_w = right - x0;
    // Row 1: the view selectors at the left, list and grid at the right.
    const int list_w = bw(1218), grid_w = bw(1219);
    // The list/grid pair at the right reserves its width, the 5 gap between its two buttons and 12
    // before the view selectors, which shrink into the rest.
    const int right_pair = list_w + grid_w + p.s(5);
    p.row(x0, p.s(106), p.s(28), std::max(0, content_w - right_pair - p.s(12)),
          {{1227, bw(1227)}, {1228, bw(1228)}, {1229, bw(1229)}}, p.s(6));
    // Each button of the pair is capped at a quarter of the content width, and grid sits flush
    // right.
    p.put(1219, right - std::min(grid_w, content_w / 4), p.s(106), std::min(grid_w, content_w / 4), p.s(28));
    // Reads the rectangle of 1219 placed on the line above, so grid must be placed before list.
    const int list_x = out.controls[1219].left - p.s(5) - std::min(list_w, content_w / 4);
    p.put(1218, list_x, p.s(106), std::min(list_w, content_w / 4), p.s(28));

    // Row 2: up, the listing caption, the search box and its button.
    int caption_left = x0;
    // Only the Files tab has an Up button, and the caption then starts 8 after it.
    if (tab == kTabFiles) {
        const int up_w = std::min(bw(1210), content_w / 5);
        p.put(1210, x0, p.s(142), up_w, p.s(32));
        caption_left = x0 + up_w + p.s(8);
    }
    const int search_w = std::min(bw(1212), content_w / 5);
    p.put(1212, right - search_w, p.s(142), search_w, p.s(32));
    const int box_right = right - search_w - p.s(8);
    // The search box wants 176 while leaving 90 for the caption, never drops below 96, and never
    // starts left of the caption. With 150 between caption_left and box_right: min(176, 60) = 60,
    // raised to 96, which still fits in 150, so the box is 96 wide.
    int box_w = std::min(p.s(176), box_right - caption_left - p.s(90));
    box_w = std::max(box_w, p.s(96));
    box_w = std::min(box_w, std::max(0, box_right - caption_left));
    p.put(1211, box_right - box_w, p.s(142), box_w, p.s(32));
    // Recorded so the window can paint the listing caption between caption_left and the search
    // box.
    out.toolbar_end_x = caption_left;
    out.search_x = box_right - box_w;

    // Row 3: the toolbar. Buttons that do not fit move into "More".
    const int row3 = p.s(182);
    if (tab == kTabRecycleBin) {
        // The Recycle Bin toolbar holds only its two buttons and shrinks them like any row, with
        // no overflow.
        p.row(x0, row3, p.s(32), content_w, {{1221, bw(1221)}, {1222, bw(1222)}}, p.s(7));
    } else {
        // Order matters: buttons move into More from the end, so the last ones here overflow
        // first. 1214 is added only on Files.
        std::vector<int> buttons = {1213};
        if (tab == kTabFiles) buttons.push_back(1214);
        buttons.insert(buttons.end(), {1215, 1216, 1217});
        const int gap = p.s(7);
        // Starting at minus one gap counts only the gaps between buttons: widths 80, 90 and 70
        // with gap 7 give -7+87+97+77 = 254.
        int total = -gap;
        for (int id : buttons) total += bw(id) + gap;
        if (total <= content_w) {
            int x = x0;
            for (int id : buttons) {
                p.put(id, x, row3, bw(id), p.s(32));
                x += bw(id) + gap;
            }
        } else {
            // More is pinned to the right edge, and the kept buttons must end one gap before it.
            const int more_w = std::min(bw(1223), content_w);
            const int more_x = right - more_w;
            p.put(1223, more_x, row3, more_w, p.s(32));
            int x = x0;
            // Once one button misses, every later one overflows too, even a narrower one that
            // would fit. The kept buttons therefore stay a prefix of the list, and overflow keeps
            // their order.
            bool full = false;
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                const int id = buttons[i];
                int w = bw(id);
                // The first button always stays, narrowed when even it does not fit.
                if (i == 0) w = std::min(w, std::max(0, more_x - gap - x));
                if (!full && (i == 0 || x + w <= more_x - gap)) {
                    p.put(id, x, row3, w, p.s(32));
                    x += w + gap;
                } else {
                    full = true;
                    out.overflow.push_back(id);
                }
            }
        }
    }
    (void)measure;
    // The list fills the rest; a tip line or the progress bar sits below it.
    p.put(1220, x0, row3 + p.s(40), content_w, std::max(0, bottom - p.s(30) - (row3 + p.s(40))));
}

// Backup tab in two columns. The left column stacks fixed rows from the top and anchors two
// protection rows and a button row to the bottom, with the folder list 1425 stretching between
// them. The right column does the same with the device list 1246 and the mover button.
void layout_backup(Placer& p, int x0, int right, int bottom, int dpi, const TextWidth& tw) {
    const Columns cols = two_columns(x0, right, p.dpi());
    const int col = cols.width;
    const int rx = cols.right_x;
    auto bw = [&](int id) { return button_width(id, dpi, tw); };
    // Left: backup switch, interval and "Backup Now"; folders; custom folders; protection.
    p.row(x0, p.s(142), p.s(30), col, {{1420, p.s(130)}, {1421, p.s(110)}, {1243, bw(1243)}}, p.s(8));
    p.row(x0, p.s(198), p.s(28), col, {{1422, p.s(110)}, {1423, p.s(120)}, {1424, p.s(110)}}, p.s(8));
    p.row(x0, p.s(230), p.s(28), col, {{1428, p.s(110)}, {1429, p.s(110)}}, p.s(8));
    // The bottom-anchored rows are computed upward from bottom: protect2 ends 14 above it,
    // protect1 sits 32 higher, and the buttons sit 42 above protect1.
    const int protect2 = bottom - p.s(14) - p.s(28);
    const int protect1 = protect2 - p.s(32);
    const int buttons_y = protect1 - p.s(42);
    // The folder list fills from 288 down to 8 above the buttons, and gets zero height when they
    // overlap.
    p.put(1425, x0, p.s(288), col, std::max(0, buttons_y - p.s(8) - p.s(288)));
    p.row(x0, buttons_y, p.s(32), col, {{1426, bw(1426)}, {1427, bw(1427)}}, p.s(8));
    p.put(1432, x0, protect1, col, p.s(28));
    p.put(1433, x0, protect2, col, p.s(28));
    // Right: the drive, the devices, the mover.
    p.row(rx, p.s(176), p.s(32), col, {{1230, p.s(84)}, {1231, bw(1231)}, {1232, bw(1232)}}, p.s(8));
    p.put(1233, rx, p.s(216), std::min(bw(1233), col), p.s(32));
    const int mover_y = bottom - p.s(14) - p.s(34);
    // The device list stretches by the same rule, ending 8 above the mover button.
    p.put(1246, rx, p.s(290), col, std::max(0, mover_y - p.s(8) - p.s(290)));
    p.put(1247, rx, mover_y, std::min(bw(1247), col), p.s(34));
}

// Shield tab: fixed rows in the left column; on the right, the list 1513 stretches down to an
// action row anchored 14 above bottom.
void layout_shield(Placer& p, int x0, int right, int bottom, int dpi, const TextWidth& tw) {
    const Columns cols = two_columns(x0, right, p.dpi());
    const int col = cols.width;
    const int rx = cols.right_x;
    auto bw = [&](int id) { return button_width(id, dpi, tw); };
    p.row(x0, p.s(212), p.s(30), col, {{1501, bw(1501)}, {1502, bw(1502)}, {1503, bw(1503)}, {1504, bw(1504)}}, p.s(6));
    p.put(1505, x0, p.s(252), col, p.s(34));
    p.put(1506, x0, p.s(318), col, p.s(72));
    p.row(x0, p.s(398), p.s(32), col, {{1507, bw(1507)}, {1508, bw(1508)}}, p.s(8));
    p.row(rx, p.s(222), p.s(32), col, {{1510, bw(1510)}, {1511, bw(1511)}, {1512, bw(1512)}}, p.s(6));
    const int actions_y = bottom - p.s(14) - p.s(32);
    p.put(1513, rx, p.s(290), col, std::max(0, actions_y - p.s(8) - p.s(290)));
    p.row(rx, actions_y, p.s(32), col, {{1514, bw(1514)}, {1515, bw(1515)}}, p.s(8));
}

// Support tab: buttons keep their measured widths, capped at the column width. The left column
// uses fixed offsets and the right column stacks in steps of 42.
void layout_support(Placer& p, const UiMode& mode, int x0, int right, int dpi, const TextWidth& tw) {
    const Columns cols = two_columns(x0, right, p.dpi());
    const int col = cols.width;
    const int rx = cols.right_x;
    auto w = [&](int id) { return std::min(button_width(id, dpi, tw), col); };
    p.put(1530, x0, p.s(250), w(1530), p.s(36));
    p.put(1531, x0, p.s(294), w(1531), p.s(32));
    p.put(1532, x0, p.s(376), w(1532), p.s(34));
    int y = p.s(210);
    // 1535 comes last and is skipped when invisible, so it takes no slot.
    for (int id : {1533, 1534, 1536, 1535}) {
        if (id == 1535 && !control_visible(1535, mode)) continue;
        p.put(id, rx, y, w(id), p.s(34));
        y += p.s(42);
    }
}

// Account tab: splits the content into a left card with the account controls and a right card
// holding the backup log 1245. It overwrites out.content and sets out.right_card.
void layout_account(Layout& out, Placer& p, const UiMode& mode, int x0, int right, int bottom, int dpi,
                    const TextWidth& tw) {
    auto bw = [&](int id) { return button_width(id, dpi, tw); };
    const int card_left = x0 - p.s(14);
    const int card_right = right + p.s(14);
    const int total = card_right - card_left;
    // The left card gets 55% of the total but at least 430, capped at the total when that is
    // smaller. A total of 1000 gives max(430, 550) = 550; a total of 600 gives max(430, 330) =
    // 430.
    const int left_w = std::max(std::min(total, p.s(430)), total * 55 / 100);
    out.content = {card_left, p.s(134), card_left + std::min(left_w, total), bottom};
    // The right card begins 12 after the left card, clamped to card_right so it ends up empty
    // rather than inverted when the left card takes everything.
    out.right_card = {std::min(out.content.right + p.s(12), card_right), p.s(134), card_right, bottom};
    const int lx = card_left + p.s(18);
    const int lw = std::max(0, out.content.right - p.s(18) - lx);
    // The row is indented by up to 70, or a quarter of the width on narrow cards, for the label
    // painted before it.
    p.row(lx + std::min(p.s(70), lw / 4), p.s(176), p.s(30), std::max(0, lw - std::min(p.s(70), lw / 4)),
          {{1401, bw(1401)}, {1402, bw(1402)}, {1403, bw(1403)}}, p.s(6));
    p.put(1404, lx, p.s(218), lw, p.s(28));
    // The cloud-only controls push the checkbox row down by 32 and add the protection, restore and
    // switcher rows below it.
    const bool cloud = control_visible(1405, mode);
    int y = p.s(250);
    if (cloud) {
        p.put(1405, lx, y, lw, p.s(28));
        y += p.s(32);
    }
    // 1407 takes at most a third of the width at the right, and 1406 fills the rest less an 8 gap.
    // 1407 is drawn 2 higher and 4 taller than 1406.
    const int check_w = std::min(bw(1407), lw / 3);
    p.put(1406, lx, y, std::max(0, lw - check_w - p.s(8)), p.s(28));
    p.put(1407, lx + lw - check_w, y - p.s(2), check_w, p.s(32));
    if (cloud) {
        // A divider above the protection boxes, one above the restore-assist heading (painted
        // above its box, its status text below), and one above "Multi-Vault Switcher:".
        p.put(1430, lx, y + p.s(42), lw, p.s(28));
        p.put(1431, lx, y + p.s(72), lw, p.s(28));
        p.put(1408, lx, y + p.s(132), lw, p.s(28));
        p.put(1409, lx, y + p.s(182), std::min(bw(1409), lw), p.s(32));
        // 1410 wishes for 60% of the width, so on narrow cards both it and 1411 shrink through
        // row.
        p.row(lx, y + p.s(248), p.s(30), lw, {{1410, lw * 6 / 10}, {1411, bw(1411)}}, p.s(8));
    }
    const int rx = out.right_card.left + p.s(18);
    const int rw = std::max(0, out.right_card.right - p.s(18) - rx);
    // Under the title, the backup status line; the log below it.
    p.put(1245, rx, p.s(198), rw, std::max(0, bottom - p.s(18) - p.s(198)));
}

// Billing tab: the same two-card split as Account but with a 57% share. The left card holds the
// plan controls in a two-column grid; the right card holds a refresh button and the list 1317.
void layout_billing(Layout& out, Placer& p, const UiMode& mode, int x0, int right, int bottom, int dpi,
                    const TextWidth& tw) {
    auto bw = [&](int id) { return button_width(id, dpi, tw); };
    const int card_left = x0 - p.s(14);
    const int card_right = right + p.s(14);
    const int total = card_right - card_left;
    // Here min is applied last, so the left card never exceeds the total: a total of 600 gives
    // min(600, max(430, 342)) = 430.
    const int left_w = std::min(total, std::max(p.s(430), total * 57 / 100));
    out.content = {card_left, p.s(134), card_left + left_w, bottom};
    out.right_card = {std::min(out.content.right + p.s(12), card_right), p.s(134), card_right, bottom};
    const int lx = card_left + p.s(18);
    const int lw = std::max(0, out.content.right - p.s(18) - lx);
    // 1301 is placed only when the plan ends at the period end, right-aligned and at most 160 wide
    // or a third of the width.
    if (mode.subscription_ends) p.put(1301, lx + lw - std::min(p.s(160), lw / 3), p.s(250), std::min(p.s(160), lw / 3), p.s(32));
    p.row(lx + std::min(p.s(110), lw / 4), p.s(300), p.s(30), std::max(0, lw - std::min(p.s(110), lw / 4)),
          {{1302, bw(1302)}, {1303, bw(1303)}}, p.s(6));
    // Two equal halves separated by 8; with an odd remainder, the right edge falls one pixel
    // short.
    const int half = std::max(0, (lw - p.s(8)) / 2);
    p.put(1310, lx, p.s(342), half, p.s(34));
    p.put(1311, lx + half + p.s(8), p.s(342), half, p.s(34));
    p.put(1312, lx, p.s(382), half, p.s(34));
    p.put(1313, lx + half + p.s(8), p.s(382), half, p.s(34));
    p.put(1314, lx, p.s(422), lw, p.s(34));
    p.put(1315, lx, p.s(462), lw, p.s(34));
    const int rx = out.right_card.left + p.s(18);
    const int rw = std::max(0, out.right_card.right - p.s(18) - rx);
    const int refresh_w = std::min(bw(1316), rw);
    // The refresh button sits at the right of the right card, capped to the card's width.
    p.put(1316, rx + rw - refresh_w, p.s(146), refresh_w, p.s(30));
    p.put(1317, rx, p.s(206), rw, std::max(0, bottom - p.s(18) - p.s(206)));
}

}  // namespace

// Applies the fallbacks in order, so one can feed the next. A tab above 7 becomes Files, which is
// a cloud tab and so becomes Support when the cloud is off.
std::uint32_t corrected_tab(const UiMode& m) {
    std::uint32_t tab = m.tab > 7 ? 0 : m.tab;
    if (is_cloud_tab(tab) && !m.cloud_enabled) tab = kTabSupportPage;
    if (tab == kTabShieldPage && m.managed && !m.allow_shield) tab = kTabSupportPage;
    if (tab == kTabBilling && m.managed) tab = kTabAccount;
    return tab;
}

// Visibility rules for one control id under a mode. compute_layout uses them for the header and
// navigation and for the final filter.
bool control_visible(int id, const UiMode& m) {
    const bool sign_in_control = in(id, {1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109});
    // Before the hub is shown only the sign-in controls exist, and 1105 only during web setup.
    if (!m.hub_shown) return sign_in_control && (id != 1105 || m.web_setup);
    if (sign_in_control) return false;
    // Tab rules use the corrected tab, so controls follow the tab actually shown rather than the
    // one requested.
    const std::uint32_t t = corrected_tab(m);
    const bool c = m.cloud_enabled, g = m.without_cloud, managed = m.managed;
    switch (id) {
        case 1200: case 1201: case 1202: case 1226: return c && !g;
        case 1203: return c || !managed;
        case 1204: case 1206: return c;
        case 1224: return !managed || m.allow_shield;
        case 1225: case 1209: return true;
        case 1227: case 1228: case 1229: case 1218: case 1219: case 1211: case 1212: case 1220:
            return t == 0 || t == 1 || t == 5;
        case 1210: return t == 0;
        case 1213: case 1215: case 1216: case 1217: return t == 0 || t == 1;
        case 1214: return t == 0;
        case 1223: return false;  // shown by the layout when the toolbar overflows
        case 1221: case 1222: return t == 5;
        case 1535: return t == 4 && (!managed || m.allow_mover);
        case 1301: return t == 6 && m.subscription_ends;
        case 1434: return t == 6 || t == 7;
        case 1435: return (t == 6 || t == 7) && !managed;
        case 1405: case 1408: case 1409: case 1410: case 1411: case 1430: case 1431: return t == 7 && c && !g;
        default: break;
    }
    // Ids not decided by the switch fall through to the per-tab groups; an id in no group is
    // hidden.
    if (in(id, {1230, 1231, 1232, 1233, 1243, 1246, 1247, 1420, 1421, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1429,
                1432, 1433})) {
        return t == 2;
    }
    if (in(id, {1501, 1502, 1503, 1504, 1505, 1506, 1507, 1508, 1510, 1511, 1512, 1513, 1514, 1515})) return t == 3;
    if (in(id, {1530, 1531, 1532, 1533, 1534, 1536})) return t == 4;
    if (in(id, {1302, 1303, 1310, 1311, 1312, 1313, 1314, 1315, 1316, 1317})) return t == 6;
    if (in(id, {1401, 1402, 1403, 1404, 1406, 1407, 1245})) return t == 7;
    return false;
}

// Decides a tab click. Out-of-range tabs, and tabs forbidden on a managed device, are Refused,
// which is the default. A cloud tab or billing that needs a token gives SignInScreen and keeps the
// current tab. Anything else is Switched.
TabSwitch decide_tab_switch(std::uint32_t tab, const UiMode& m) {
    if (tab > 7) return {};
    // The cloud-off refusal applies only to managed devices; an unmanaged request passes here, and
    // corrected_tab decides what is shown.
    if ((is_cloud_tab(tab) && !m.cloud_enabled && m.managed) || (tab == kTabShieldPage && m.managed && !m.allow_shield) ||
        (tab == kTabBilling && m.managed)) {
        return {};
    }
    // The sign-in result carries m.tab, the tab already shown, so the requested tab is not
    // adopted.
    if (m.without_cloud && !m.has_token && (is_cloud_tab(tab) || tab == kTabBilling)) {
        return {TabSwitch::Kind::SignInScreen, m.tab};
    }
    return {TabSwitch::Kind::Switched, tab};
}

// Two equal columns separated by a 40 gap scaled for dpi. A span of 840 with a scaled gap of 40
// gives width 400 and right_x at x0 + 440; the width is clamped to zero when the span is narrower
// than the gap.
Columns two_columns(int x0, int right, int dpi) {
    const int gap = scale(40, dpi);
    const int width = std::max(0, (right - x0 - gap) / 2);
    return {x0, width, x0 + width + gap};
}

// An id missing from the control table has no minimum, and an empty TextWidth counts the label as
// zero, leaving only the 34 padding.
int button_width(int id, int dpi, const TextWidth& text_width) {
    const ControlDef* def = find_control(id);
    const int minimum = def ? scale(def->min_width, dpi) : 0;
    return std::max(minimum, (text_width ? text_width(id) : 0) + scale(34, dpi));
}

// Builds the whole Layout afresh on each call; out.tab is set even when nothing is laid out.
Layout compute_layout(int width, int height, int dpi, const UiMode& mode, const TextWidth& text_width) {
    Layout out;
    out.tab = corrected_tab(mode);
    // A client of 100 or less in either dimension yields no controls, and laid_out stays false.
    if (width <= 100 || height <= 100) return out;
    out.laid_out = true;
    Placer p(out, dpi);
    // The status strip spans the bottom 30 on both the sign-in screen and the hub.
    out.status = {0, height - p.s(30), width, height};
    if (!mode.hub_shown) {
        layout_sign_in(out, width, height, dpi, mode);
        return out;
    }
    // Panels stop 34 above the bottom, leaving room for the status strip.
    const int bottom = height - p.s(34);
    out.header = {p.s(14), p.s(14), width - p.s(14), p.s(14) + p.s(72)};
    out.sidebar = {p.s(14), p.s(96), p.s(228), bottom};
    out.content = {p.s(240), p.s(96), width - p.s(14), bottom};
    const int x0 = p.s(254), right = width - p.s(28);

    // Header buttons, right to left.
    int x = right;
    // Header buttons are placed right to left in this order, so 1200 ends up leftmost; hidden
    // buttons take no slot.
    for (int id : {1203, 1226, 1202, 1201, 1200}) {
        if (!control_visible(id, mode)) continue;
        const int w = button_width(id, dpi, text_width);
        // No gap before the first visible button; 8 before 1200 and 7 before the others.
        if (x != right) x -= id == 1200 ? p.s(8) : p.s(7);
        x -= w;
        p.put(id, x, p.s(33), w, p.s(34));
    }

    // Navigation, shrinking to leave the storage panel its place.
    std::vector<int> nav;
    for (int id : {1204, 1206, 1224, 1225, 1209}) {
        if (control_visible(id, mode)) nav.push_back(id);
    }
    const int top = p.s(108);
    const int space = bottom - p.s(96) - top;
    int h = p.s(34), gap = p.s(5);
    const int n = static_cast<int>(nav.size());
    // The stack shrinks only when it does not fit and more than 160 of space is available; below
    // that it keeps full size and may overrun. In scaled pixels, with h 34, gap 5, five items and
    // space 180: 190 > 180, so gap becomes 3 and h = (180 - 12) / 5 = 33.
    if (n > 0 && n * h + (n - 1) * gap > space && space > p.s(160)) {
        gap = p.s(3);
        // Items never shrink below 26.
        h = std::max(p.s(26), (space - (n - 1) * gap) / n);
    }
    out.nav_height = h;
    int y = top;
    for (int id : nav) {
        p.put(id, p.s(24), y, p.s(194), h);
        y += h + gap;
    }

    const std::uint32_t tab = out.tab;
    // Only the corrected tab's helper runs. Billing and Account first place their shared tab
    // selectors at the content's top-left.
    switch (tab) {
        case kTabFiles:
        case kTabPhotos:
        case kTabRecycleBin:
            layout_file_tabs(out, p, p, x0, right, bottom, tab, text_width, dpi);
            break;
        case kTabBackup:
            layout_backup(p, x0, right, bottom, dpi, text_width);
            break;
        case kTabShieldPage:
            layout_shield(p, x0, right, bottom, dpi, text_width);
            break;
        case kTabSupportPage:
            layout_support(p, mode, x0, right, dpi, text_width);
            break;
        case kTabBilling:
        case kTabAccount: {
            const int sel1 = button_width(1434, dpi, text_width);
            p.put(1434, p.s(240), p.s(96), sel1, p.s(30));
            if (control_visible(1435, mode)) {
                p.put(1435, p.s(240) + sel1 + p.s(6), p.s(96), button_width(1435, dpi, text_width), p.s(30));
            }
            if (tab == kTabAccount) {
                layout_account(out, p, mode, x0, right, bottom, dpi, text_width);
            } else {
                layout_billing(out, p, mode, x0, right, bottom, dpi, text_width);
            }
            break;
        }
        default:
            break;
    }
    // Only what the rules show stays; the toolbar's "More" is the layout's own decision.
    for (auto it = out.controls.begin(); it != out.controls.end();) {
        // Keeps a rectangle only for a visible control, plus More when the toolbar overflowed,
        // since control_visible always hides 1223.
        const bool keep = control_visible(it->first, mode) || (it->first == 1223 && !out.overflow.empty());
        // map::erase returns the next iterator, which keeps the loop valid while erasing.
        it = keep ? std::next(it) : out.controls.erase(it);
    }
    return out;
}

}  // namespace hub::ui
