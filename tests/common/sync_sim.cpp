/*
 * Simulates sync for the pass tests in memory: a Disk per PC holding case-folded path nodes, a
 * shared Vault with files and trash, a Service that links them the way the cloud API does, and a
 * Pc that runs hub::drive::run_sync_pass over its Disk and Service. Each simulated call asks its
 * fault plan for an answer; Crash is thrown and caught in Pc::pass, the way a process dies
 * mid-pass. One shared tick counter supplies write times and pass times. Versions::lost then
 * reports made content that no disk, recycle bin, vault or trash still holds.
 */
#include "common/sync_sim.h"

#include <algorithm>
#include <cstdio>

#include "hub/core/json.h"
#include "hub/drive/local_path.h"

namespace hub::test::sim {
namespace {

using hub::drive::DirEntry;
using hub::drive::FileState;
using hub::drive::kAttrDirectory;
using hub::drive::kAttrPinned;

// Only ASCII A–Z are lowered, so path keys compare without regard to case for ASCII letters only.
std::u16string fold(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

std::u16string parent_of(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'\\');
    // "C:\R\a.txt" gives "C:\R"; a path with no backslash gives the empty string.
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// Runs a fault plan's answer around an operation: Fail skips it, FailAfter does it and reports a
// failure, Crash throws before it.
template <typename Op>
bool with_fault(Fault f, Op&& op) {
    if (f == Fault::Crash) throw Crash{};
    if (f == Fault::Fail) return false;
    const bool done = op();
    // With FailAfter the operation's changes to the disk or vault stay, yet the caller is told it
    // failed.
    return f == Fault::FailAfter ? false : done;
}

}  // namespace

std::int64_t size_of(const std::string& content) {
    // Content starting with "BIG" reports kBigBonus more than its length: "BIG1" gives 4 +
    // kBigBonus, while its digest still covers the 4 bytes.
    return static_cast<std::int64_t>(content.size()) + (content.starts_with("BIG") ? kBigBonus : 0);
}

std::string digest(const std::string& content) {
    // A 64-bit xor-and-multiply hash over the bytes; the simulation uses it wherever SHA-256 would
    // be, and Service::upload compares it with the announced hash.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
    char text[17];
    // Sixteen zero-padded lower-case hex digits plus the NUL fill the 17 chars.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// ---- Disk ----

bool Disk::inside(const std::u16string& path) const {
    const std::u16string f = fold(path), r = fold(root_);
    // The path must go strictly below the root: with root "C:\R", "C:\R" and "C:\Rx\a" both fail,
    // "C:\r\a" passes.
    if (f.size() <= r.size() || !f.starts_with(r) || f[r.size()] != u'\\') return false;
    // No component may climb out, and none may be a drive or a stream.
    for (std::size_t at = r.size() + 1; at <= f.size();) {
        const std::size_t end = std::min(f.find(u'\\', at), f.size());
        const std::u16string_view part(f.data() + at, end - at);
        // A trailing backslash leaves an empty last part, so "C:\R\a\" fails, as do "..", "." and
        // any part with a colon.
        if (part.empty() || part == u"." || part == u".." || part.find(u':') != std::u16string_view::npos) return false;
        at = end + 1;
    }
    return true;
}

void Disk::mkdirs(const std::u16string& path) {
    std::size_t at = 0;
    while (true) {
        // The search starts at 1 so a leading backslash never makes an empty first part; "C:\R\a"
        // makes nodes "c:", "c:\r" and "c:\r\a".
        at = path.find(u'\\', at + 1);
        const std::u16string part = at == std::u16string::npos ? path : path.substr(0, at);
        Node& n = nodes_[fold(part)];
        // Nodes that already exist keep their spelling and kind, so a file on the way stays a
        // file.
        if (n.name.empty()) {
            n.name = part.substr(part.rfind(u'\\') + 1);
            n.folder = true;
            n.attributes = kAttrDirectory;
        }
        if (at == std::u16string::npos) return;
    }
}

bool Disk::put(const std::u16string& path, const std::string& content) {
    if (!inside(path)) {
        // Writes outside the root are refused and recorded, so a test can assert that none
        // happened.
        outside_writes.push_back(path);
        return false;
    }
    const std::u16string parent = parent_of(path);
    const Node* p = node(parent);
    if (p && !p->folder) return false;  // a file where the folder would be
    mkdirs(parent);
    Node& n = nodes_[fold(path)];
    if (n.folder) return false;
    if (n.name.empty()) n.name = path.substr(path.rfind(u'\\') + 1);
    n.content = content;
    // The shared counter gives every write a distinct, later time; last_used takes the same tick.
    n.written = ++*clock_;
    n.last_used = static_cast<std::int64_t>(*clock_);
    // Writing clears read-only, the way a real write has to.
    n.attributes &= ~hub::drive::kAttrReadOnly;
    return true;
}

void Disk::write(const std::u16string& path, const std::string& content) {
    Node* n = node_mut(path);
    if (n && n->folder) return;
    if (n) n->attributes &= ~hub::drive::kAttrReadOnly;  // a person clears read-only to edit
    put(path, content);
}

void Disk::remove(const std::u16string& path) {
    const std::u16string f = fold(path);
    const auto it = nodes_.find(f);
    if (it == nodes_.end()) return;
    if (it->second.folder) {
        for (auto i = nodes_.begin(); i != nodes_.end();) {
            // The appended backslash keeps a sibling like "a2" when "a" is removed.
            if (i->first == f || i->first.starts_with(f + u"\\")) {
                i = nodes_.erase(i);
            } else {
                ++i;
            }
        }
    } else {
        nodes_.erase(it);
    }
}

const Node* Disk::node(const std::u16string& path) const {
    const auto it = nodes_.find(fold(path));
    return it == nodes_.end() ? nullptr : &it->second;
}
Node* Disk::node_mut(const std::u16string& path) {
    const auto it = nodes_.find(fold(path));
    return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<std::u16string> Disk::files() const {
    std::vector<std::u16string> out;
    const std::u16string r = fold(root_);
    for (const auto& [key, n] : nodes_) {
        // Folders and nodes outside the root, such as the "c:" prefix made by mkdirs, are left
        // out.
        if (n.folder || !key.starts_with(r + u"\\")) continue;
        // Rebuild the path with each component's own case.
        std::u16string path = root_;
        std::size_t at = r.size();
        while (at < key.size()) {
            const std::size_t next = key.find(u'\\', at + 1);
            const std::u16string prefix = key.substr(0, next);
            // Each prefix exists because mkdirs made it, and its node's stored name gives the
            // original case: key "c:\r\docs\a.txt" under root "C:\R" gives "C:\R\Docs\A.txt".
            path += u"\\" + nodes_.at(prefix).name;
            at = next == std::u16string::npos ? key.size() : next;
        }
        out.push_back(path);
    }
    return out;
}

std::optional<std::vector<DirEntry>> Disk::list(const std::u16string& folder) {
    const Fault f = fault(Call::List);
    if (f == Fault::Crash) throw Crash{};
    // Fail and FailAfter both make the listing fail; unreadable is matched by exact spelling, not
    // folded.
    if (f != Fault::None || unreadable.contains(folder)) return std::nullopt;
    const Node* here = node(folder);
    if (!here || !here->folder) return std::nullopt;
    const std::u16string prefix = fold(folder) + u"\\";
    std::vector<DirEntry> out;
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
        // Keys with another backslash after the prefix are grandchildren and are skipped, so only
        // direct children are listed, in folded-name order.
        if (it->first.find(u'\\', prefix.size()) != std::u16string::npos) continue;
        const Node& n = it->second;
        out.push_back({n.name, n.attributes, size_of(n.content), n.written});
    }
    return out;
}

std::optional<hub::drive::LocalHash> Disk::hash(const std::u16string& path, const DirEntry& seen) {
    const Fault f = fault(Call::Hash);
    if (f == Fault::Crash) throw Crash{};
    const Node* n = node(path);
    if (f != Fault::None || !n || n->folder || n->held_open) return std::nullopt;
    // A file whose write time or size changed since the listing is not hashed, so the hash always
    // matches what the pass saw.
    if (n->written != seen.written || size_of(n->content) != seen.size) return std::nullopt;
    return hub::drive::LocalHash{digest(n->content), state(path), n->last_used};
}

FileState Disk::state(const std::u16string& path) {
    const Node* n = node(path);
    if (!n || n->folder) return {};
    return {true, size_of(n->content), n->written, n->attributes};
}

bool Disk::set_attributes(const std::u16string& path, std::uint32_t attributes) {
    Node* n = node_mut(path);
    if (!n || n->folder) return false;
    // kAttrNormal alone clears every bit; combined with others it is dropped: ReadOnly|Normal
    // becomes ReadOnly.
    n->attributes = attributes == hub::drive::kAttrNormal ? 0 : (attributes & ~hub::drive::kAttrNormal);
    return true;
}

bool Disk::recycle_if_unchanged(const std::u16string& path, const FileState& seen) {
    return with_fault(fault(Call::Recycle), [&] {
        const Node* n = node(path);
        if (!n || n->folder || !state(path).same_content_as(seen) || n->held_open) return false;
        // The content goes to the recycle bin list, so Versions::lost still counts it as kept.
        recycled_.push_back(n->content);
        remove(path);
        return true;
    });
}

bool Disk::delete_stub(const std::u16string& stub_path) {
    return with_fault(fault(Call::DeleteStub), [&] {
        const Node* n = node(stub_path);
        // A missing stub counts as deleted; a folder, or content longer than kStubTextBytes, is
        // refused.
        if (n && (n->folder || n->content.size() > hub::drive::kStubTextBytes)) return false;
        remove(stub_path);
        return true;
    });
}

bool Disk::write_stub(const std::u16string& path, const hub::drive::StubFields& fields) {
    return with_fault(fault(Call::WriteStub), [&] {
        const std::optional<std::string> text = hub::drive::stub_text(fields);
        // The stub goes beside the file, at the path plus kStubSuffix; it fails when stub_text
        // gives nothing or put refuses the path.
        return text && put(path + std::u16string(hub::drive::kStubSuffix), *text);
    });
}

bool Disk::copy_new(const std::u16string& from, const std::u16string& to) {
    return with_fault(fault(Call::CopyNew), [&] {
        const Node* source = node(from);
        if (!source || source->folder || node(to)) return false;
        const Node copy = *source;
        if (!put(to, copy.content)) return false;
        Node* made = node_mut(to);
        // The copy keeps the source's write time and attributes in place of the fresh tick put
        // gave it.
        made->written = copy.written;
        made->attributes = copy.attributes;
        return true;
    });
}

bool Disk::held_open(const std::u16string& path) {
    const Node* n = node(path);
    return n && n->held_open;
}

bool Disk::pinned_locally(std::string_view cloud_path, const std::u16string& path) {
    const Node* n = node(path);
    // Either a pin record for the folded cloud path or the pinned attribute on the node counts as
    // pinned.
    return pin_record.contains(hub::drive::fold_path(cloud_path)) || (n && (n->attributes & kAttrPinned));
}

bool Disk::free_up_silently(const std::u16string& path) {
    return with_fault(fault(Call::FreeUp), [&] {
        const Node* n = node(path);
        if (!n || n->folder || n->held_open || !vault || !inside(path)) return false;
        // The part after the root with slashes: "C:\R\docs\a.txt" gives "/docs/a.txt", the form
        // Vault paths take.
        std::u16string relative = path.substr(root_.size());
        std::replace(relative.begin(), relative.end(), u'\\', u'/');
        const std::optional<std::string> rel = hub::drive::utf16_to_utf8(relative);
        const VaultFile* file = rel ? vault->find(*rel) : nullptr;
        // Only a file whose vault copy holds the same bytes is freed up, so no content exists
        // solely in the stub.
        if (!file || file->content != n->content) return false;
        const std::string content = n->content;
        // If the stub cannot be written, the file stays.
        if (!write_stub(path, {file->file_uid, file->rel_path, "", size_of(content), digest(content)})) {
            return false;
        }
        remove(path);
        return true;
    });
}

// ---- Vault ----

std::string Vault::put(const std::string& rel_path, const std::string& content) {
    // Paths fold through fold_path, so "/A" and "/a" share one entry.
    VaultFile& f = files_[hub::drive::fold_path(rel_path)];
    if (f.file_uid.empty()) {
        // A new path gets "u1", "u2" and so on; rewriting the path keeps its uid and first
        // spelling but takes a new id, moving it to the end of the manifest order.
        f.file_uid = "u" + std::to_string(next_uid_++);
        f.rel_path = rel_path;
    }
    f.content = content;
    f.id = next_id_++;
    return f.file_uid;
}

void Vault::trash_path(const std::string& rel_path) {
    const auto it = files_.find(hub::drive::fold_path(rel_path));
    if (it == files_.end()) return;
    // Trashed files stay in trash_, where Versions::lost still finds their content.
    trash_.push_back(it->second);
    files_.erase(it);
}

const VaultFile* Vault::find(const std::string& rel_path) const {
    const auto it = files_.find(hub::drive::fold_path(rel_path));
    return it == files_.end() ? nullptr : &it->second;
}

const VaultFile* Vault::by_uid(const std::string& file_uid) const {
    for (const auto& [key, f] : files_) {
        if (f.file_uid == file_uid) return &f;
    }
    return nullptr;
}

std::optional<hub::drive::ManifestPage> Vault::page(std::int64_t after_id) const {
    std::vector<const VaultFile*> order;
    for (const auto& [key, f] : files_) {
        if (f.id > after_id) order.push_back(&f);
    }
    // Order is by id, the order of the last writes, not of the paths.
    std::sort(order.begin(), order.end(), [](const VaultFile* a, const VaultFile* b) { return a->id < b->id; });
    hub::drive::ManifestPage page;
    for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(page_size); ++i) {
        hub::drive::ManifestItem item;
        item.file_uid = order[i]->file_uid;
        item.rel_path = order[i]->rel_path;
        item.cloud_hash = item.agreed_hash = digest(order[i]->content);
        item.size = size_of(order[i]->content);
        item.pinned = order[i]->pinned;
        item.locked_by_other = order[i]->locked_by_other;
        page.items.push_back(std::move(item));
        page.next_after_id = order[i]->id;
    }
    // With page_size 2 and ids 3, 5, 8 after 0: items 3 and 5, next_after_id 5, has_more true; the
    // page after 5 holds 8 with has_more false.
    page.has_more = order.size() > static_cast<std::size_t>(page_size);
    // Extra items go only onto the first page, beyond the page_size limit.
    if (after_id == 0) page.items.insert(page.items.end(), extra_items.begin(), extra_items.end());
    return page;
}

bool Vault::trash_uids(const std::vector<std::string>& uids) {
    for (const std::string& uid : uids) {
        if (const VaultFile* f = by_uid(uid)) trash_path(f->rel_path);
    }
    // Unknown uids are skipped, and the result is true whatever was found.
    return true;
}

// ---- Service ----

std::optional<hub::drive::ManifestPage> Service::manifest_page(std::int64_t after_id) {
    const Fault f = fault(Call::ManifestPage);
    if (f == Fault::Crash) throw Crash{};
    // Fail and FailAfter both give no page here.
    if (f != Fault::None) return std::nullopt;
    return vault_.page(after_id);
}

void Service::report_open_files(const std::string& body) {
    // Only a Crash fault has an effect here; every body is recorded for the test to read.
    if (fault(Call::ReportOpenFiles) == Fault::Crash) throw Crash{};
    vault_.opened_files_bodies.push_back(body);
}

bool Service::trash(const std::string& body) {
    return with_fault(fault(Call::Trash), [&] {
        const auto doc = hub::core::json_parse_document(body);
        const hub::core::JsonNode* list = doc ? hub::core::json_lookup(&doc->root(), "file_uids") : nullptr;
        // A body that does not parse, or lacks a "file_uids" array, makes the trash call fail.
        if (!list || !list->is_array()) return false;
        std::vector<std::string> uids;
        for (const hub::core::JsonNode& uid : list->items()) uids.emplace_back(uid.text());
        return vault_.trash_uids(uids);
    });
}

std::optional<std::string> Service::upload(const std::u16string& path, std::string_view folder, std::string_view name,
                                           std::string_view sha256) {
    std::string uid;
    const bool ok = with_fault(fault(Call::Upload), [&] {
        const Node* n = disk_.node(path);
        if (!n || n->folder || n->held_open || digest(n->content) != sha256) return false;  // 422: not the announced content
        // Folder "/" with name "a.txt" gives "/a.txt"; folder "/docs" gives "/docs/a.txt".
        const std::string rel = (folder == "/" ? std::string() : std::string(folder)) + "/" + std::string(name);
        uid = vault_.put(rel, n->content);
        return true;
    });
    return ok ? std::optional<std::string>(uid) : std::nullopt;
}

std::optional<std::string> Service::download(std::string_view file_uid, const std::u16string& path,
                                             const std::optional<FileState>& replace) {
    std::string sha;
    const bool ok = with_fault(fault(Call::Download), [&] {
        const VaultFile* f = vault_.by_uid(std::string(file_uid));
        if (!f) return false;
        const Node* there = disk_.node(path);
        if (replace) {
            // With replace, the file must still hold the content seen and not be held open.
            if (!disk_.state(path).same_content_as(*replace) || (there && there->held_open)) return false;
        } else if (there) {
            return false;  // a file that appeared meanwhile wins
        }
        sha = digest(f->content);
        // The returned digest is of the vault's content, taken before the write; a refused put
        // makes the download fail.
        return disk_.put(path, f->content);
    });
    return ok ? std::optional<std::string>(sha) : std::nullopt;
}

hub::drive::VaultLookup Service::resolve(std::string_view cloud_path) {
    const Fault f = fault(Call::Resolve);
    if (f == Fault::Crash) throw Crash{};
    // Any fault gives a default VaultLookup, a distinct result from Missing.
    if (f != Fault::None) return {};
    const VaultFile* file = vault_.find(std::string(cloud_path));
    if (!file) return {hub::drive::Lookup::Missing, {}};
    return {hub::drive::Lookup::Found, {file->file_uid, digest(file->content), size_of(file->content)}};
}

// ---- Pc ----

Pc::Pc(std::u16string root, Vault& vault, std::uint64_t* clock_ticks)
    : disk(std::move(root), clock_ticks), service(vault, disk), clock(clock_ticks) {
    // free_up_silently needs the vault to compare a file with its cloud copy.
    disk.vault = &vault;
}

std::optional<hub::drive::PassResult> Pc::pass() {
    hub::drive::PassInput in;
    in.root = disk.root();
    in.signed_in = true;
    in.auto_dehydrate = auto_dehydrate;
    in.ransomware_shield = ransomware_shield;
    in.now = static_cast<std::int64_t>(*clock);
    const std::uint64_t t = *clock;
    // Clock ticks count as seconds of the day on a fixed date: t = 3725 gives 01:02:05.
    in.local_time = {2024, 3, 5, static_cast<int>(t / 3600 % 24), static_cast<int>(t / 60 % 60), static_cast<int>(t % 60)};
    in.tick = t * 1000;
    in.open_files_reported = open_files_reported;
    in.index = index;
    // The clock moves on before the pass, so writes during the pass get times after in.now.
    ++*clock;
    try {
        hub::drive::PassResult result = hub::drive::run_sync_pass(in, disk, service);
        // The index and the open-files flag are taken back only when the pass returns; a Crash
        // leaves both as they were, the way a dead process loses its memory.
        if (result.save_index) index = result.index;
        open_files_reported = result.open_files_reported;
        return result;
    } catch (const Crash&) {
        return std::nullopt;
    }
}

// ---- Versions ----

std::vector<std::string> Versions::lost(const std::vector<const Disk*>& disks, const std::vector<const Vault*>& vaults) const {
    std::set<std::string> seen;
    for (const Disk* d : disks) {
        // Content is compared as text, so two files with equal bytes keep each other's version
        // alive.
        for (const std::u16string& path : d->files()) seen.insert(d->node(path)->content);
        seen.insert(d->recycle_bin().begin(), d->recycle_bin().end());
    }
    for (const Vault* v : vaults) {
        for (const auto& [key, f] : v->files()) seen.insert(f.content);
        for (const VaultFile& f : v->trash_bin()) seen.insert(f.content);
    }
    std::vector<std::string> out;
    for (const std::string& content : made_) {
        // Made content that no disk, recycle bin, vault or trash holds, and that gone_ does not
        // list, counts as lost.
        if (!gone_.contains(content) && !seen.contains(content)) out.push_back(content);
    }
    return out;
}

}  // namespace hub::test::sim
