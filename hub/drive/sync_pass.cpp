#include "hub/drive/sync_pass.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "hub/core/text.h"
#include "hub/drive/local_path.h"

namespace hub::drive {
namespace {

using hub::core::equals_ascii_nocase;

constexpr std::size_t kStubSuffixUnits = 11;

std::string_view name_of(std::string_view cloud_path) {
    const std::size_t slash = cloud_path.rfind('/');
    return slash == std::string_view::npos ? cloud_path : cloud_path.substr(slash + 1);
}
// The folder's cloud path as the walk names folders: "" for the root.
std::string_view folder_of(std::string_view cloud_path) {
    const std::size_t slash = cloud_path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : cloud_path.substr(0, slash);
}

std::u16string stub_path_of(const std::u16string& path) { return path + std::u16string(kStubSuffix); }

}  // namespace

bool WalkResult::proves_absent(std::string_view cloud_path) const {
    const std::string folded = fold_path(cloud_path);
    std::string_view path = folded;
    for (;;) {
        const std::string_view parent = folder_of(path);
        if (complete_folders.contains(parent)) return !(seen(path) & kEntry);
        // A folder that exists but was not read to its end (or a file where a folder would be)
        // proves nothing; a folder that is not there proves that nothing is below it.
        if (parent.empty() || (seen(parent) & kEntry)) return false;
        path = parent;
    }
}

void WalkResult::index_names() {
    seen_.reserve(files.size() + other_names.size());
    for (const LocalEntry& f : files) *seen_.try_emplace(f.key, 0).first |= f.is_stub ? kStub : kFile | kEntry;
    for (const std::string& name : other_names) *seen_.try_emplace(name, 0).first |= kEntry;
}

WalkResult walk_sync_root(SyncDisk& disk, const std::u16string& root) {
    struct Folder {
        std::u16string path;
        std::string cloud;          // "" for the root
        std::string_view folded;    // the cloud path folded, kept in other_names
        int level = 0;
    };
    WalkResult out;
    std::vector<Folder> pending{{root, "", "", 0}};
    while (!pending.empty() && out.files.size() < kWalkEntries) {
        const Folder folder = std::move(pending.back());
        pending.pop_back();
        const std::optional<std::vector<DirEntry>> listing = disk.list(folder.path);
        if (!listing) continue;
        out.complete_folders.try_emplace(folder.folded, true);
        for (const DirEntry& entry : *listing) {
            if (entry.name == u"." || entry.name == u"..") continue;
            const std::optional<std::string> name = utf16_to_utf8(entry.name);
            if (!name) continue;  // no cloud path can name it
            std::string cloud;
            cloud.reserve(folder.cloud.size() + 1 + name->size());
            cloud.append(folder.cloud).append(1, '/').append(*name);
            std::string folded;
            folded.reserve(cloud.size());
            folded.append(folder.folded).append(1, '/');
            append_folded(folded, *name);
            const NameKind kind = classify_entry(*name, entry.attributes, folder.level == 0);
            if (kind != NameKind::File) {
                out.other_names.push_back(std::move(folded));
                const std::string_view folded_name = out.other_names.back();
                if (kind == NameKind::Lock && out.locks.size() < kLockRecords) {
                    if (auto record = lock_record_of(folder.cloud, *name)) out.locks.push_back(std::move(*record));
                } else if (kind == NameKind::Suspicious && !out.suspicious) {
                    out.suspicious = *name;
                } else if (kind == NameKind::Folder && folder.level + 1 < kWalkLevels) {
                    pending.push_back({folder.path + u"\\" + entry.name, std::move(cloud), folded_name, folder.level + 1});
                }
                continue;
            }
            LocalEntry file;
            file.path.reserve(folder.path.size() + 1 + entry.name.size());
            file.path.append(folder.path).append(1, u'\\').append(entry.name);
            file.entry = entry;
            // A file too large for a stub is a file of its own, whatever its name.
            file.is_stub = has_stub_suffix(*name) && entry.size <= static_cast<std::int64_t>(kStubTextBytes);
            if (file.is_stub) {
                out.other_names.push_back(folded);  // the stub's own name
                cloud.resize(cloud.size() - kStubSuffixUnits);
                folded.resize(folded.size() - kStubSuffixUnits);
            }
            file.rel_path = std::move(cloud);
            file.key = std::move(folded);
            out.files.push_back(std::move(file));
        }
    }
    out.index_names();
    return out;
}

namespace {

// Whether a full file (or a stub) is at a cloud path: what the walk found, with what the pass
// itself changed. Keys are folded cloud paths; the walk's stay where they are for the pass.
class Presence {
public:
    Presence(const WalkResult& walk, std::uint8_t bit) : walk_(walk), bit_(bit) {}
    [[nodiscard]] bool at_walk(std::string_view key) const { return (walk_.seen(key) & bit_) != 0; }
    [[nodiscard]] bool contains(std::string_view key) const {
        if (!added_.empty() && added_.contains(std::string(key))) return true;
        return at_walk(key) && (removed_.empty() || !removed_.contains(std::string(key)));
    }
    void insert(std::string_view key) {
        if (!removed_.empty()) removed_.erase(std::string(key));
        if (!at_walk(key)) added_.insert(std::string(key));
    }
    void erase(std::string_view key) {
        if (!added_.empty()) added_.erase(std::string(key));
        if (at_walk(key)) removed_.insert(std::string(key));
    }

private:
    const WalkResult& walk_;
    std::uint8_t bit_;
    std::unordered_set<std::string> added_, removed_;
};

class Pass {
    // Items stay where they are while uploads add more (a deque never moves them).
    struct Slot : ManifestItem {
        bool settled = false;  // the pass knows how its local copy and the vault agree
        std::string key;       // rel_path folded
        bool written = false;  // its line is in the new index
    };

public:
    Pass(const PassInput& input, SyncDisk& disk, SyncVault& vault)
        : in_(input), disk_(disk), vault_(vault), mapper_(input.root) {}

    PassResult run() {
        out_.open_files_reported = in_.open_files_reported;
        if (!in_.signed_in || in_.root.empty()) return std::move(out_);
        if (!fetch_manifest()) return std::move(out_);
        walk_ = walk_sync_root(disk_, in_.root);
        if (in_.index) {
            index_keys_.reserve(in_.index->size());
            index_by_path_.reserve(in_.index->size());
            // An indexed path the manifest holds shares the manifest slot's key.
            std::string folded;
            for (const IndexEntry& x : *in_.index) {
                folded.clear();
                append_folded(folded, x.rel_path);
                const Slot* m = holder(folded);
                index_keys_.push_back(m ? std::string_view(m->key) : std::string_view(other_index_keys_.emplace_back(folded)));
            }
            for (std::size_t i = 0; i < index_keys_.size(); ++i) index_by_path_.try_emplace(index_keys_[i], i);
        }
        report_open_files();
        if (in_.ransomware_shield && walk_.suspicious) out_.notices.push_back({1, ransomware_alert_text(*walk_.suspicious)});
        local_deletions();
        reconcile();
        cloud_only();
        finish_index();
        out_.ran = true;
        return std::move(out_);
    }

private:
    // ---- manifest ----

    bool fetch_manifest() {
        std::int64_t after = 0;
        for (int page_number = 0; page_number < kManifestPages; ++page_number) {
            std::optional<ManifestPage> page = vault_.manifest_page(after);
            // A page missing (the first or a later one) leaves a manifest that cannot prove any
            // deletion: the pass ends as if none came.
            if (!page) return false;
            if (page_number == 0 && page->unlock &&
                (!in_.last_unlock_notice || in_.tick - *in_.last_unlock_notice > kUnlockNoticeGapMs)) {
                out_.notices.push_back({0, unlock_notice_text(*page->unlock)});
                out_.unlock_notice_at = in_.tick;
            }
            by_path_.reserve(items_.size() + page->items.size());
            for (ManifestItem& item : page->items) add_item(std::move(item));
            if (!page->has_more) return true;
            if (page->next_after_id <= after) return false;  // would never end
            after = page->next_after_id;
        }
        return false;  // more than 100 pages
    }

    std::size_t add_item(ManifestItem item) {
        const std::size_t at = items_.size();
        std::string key = fold_path(item.rel_path);
        items_.push_back(Slot{std::move(item), false, std::move(key)});
        by_path_.try_emplace(items_.back().key, at);  // the first of case twins holds the path
        return at;
    }

    // The slot holding a path (the first of case twins).
    Slot* holder(std::string_view key) {
        const std::size_t* at = by_path_.find(key);
        return at ? &items_[*at] : nullptr;
    }
    ManifestItem* find(std::string_view key) { return holder(key); }
    const IndexEntry* index_entry(std::string_view key) const {
        const std::size_t* at = index_by_path_.find(key);
        return at ? &(*in_.index)[*at] : nullptr;
    }
    // Every item of the pass lives in a slot.
    static void settle(ManifestItem* item) { static_cast<Slot*>(item)->settled = true; }

    // ---- open files ----

    void report_open_files() {
        OpenFilesBody body;
        for (const LocalEntry& f : walk_.files) {
            if (f.is_stub || body.full()) continue;
            const ManifestItem* m = find(f.key);
            if (!m || m->read_only()) continue;
            const std::string_view folder = folder_of(f.rel_path);
            const std::string_view name = name_of(f.rel_path);
            std::optional<std::string> hint;
            for (const LockRecord& record : walk_.locks) {
                if ((hint = lock_marks_open(record, folder, name))) break;
            }
            if (!hint) {
                const std::string_view app = app_hint_for(name);
                if (app.empty() || (f.entry.attributes & kAttrReadOnly) || !disk_.held_open(f.path)) continue;
                hint = std::string(app);
            }
            body.add(m->file_uid, f.rel_path, *hint);
        }
        if (body.count() > 0 || in_.open_files_reported) {
            vault_.report_open_files(body.text());
            out_.open_files_reported = body.count() > 0;
        }
    }

    // ---- local deletions ----

    void local_deletions() {
        save_index_ = true;
        trash_done_ = false;
        if (!in_.index || in_.index->empty()) return;
        std::vector<std::string> trash;
        for (std::size_t i = 0; i < in_.index->size(); ++i) {
            const IndexEntry& x = (*in_.index)[i];
            const std::string_view key = index_keys_[i];
            if (file_present_.at_walk(key) || stub_present_.at_walk(key)) continue;
            ManifestItem* m = find(key);
            if (!m || m->deleted_locally) continue;
            // Gone here only where the walk read the folder and found neither file nor stub.
            if (!walk_.proves_absent(x.rel_path) || !walk_.proves_absent(x.rel_path + ".tovixcloud")) continue;
            // Only a copy that held the cloud's version of the same file: a cloud edit since
            // comes down instead.
            if (x.sha256.empty() || !equals_ascii_nocase(x.sha256, m->cloud_hash) || x.file_uid != m->file_uid ||
                m->file_uid.empty()) {
                continue;
            }
            m->deleted_locally = true;
            trash.push_back(m->file_uid);
        }
        const std::size_t n = trash.size();
        if (n == 0) return;
        const bool suspicious = in_.ransomware_shield && walk_.suspicious.has_value();
        if (n <= kTrashFiles) {
            if (!suspicious) trash_done_ = vault_.trash(trash_body(trash));
            return;
        }
        if (in_.ransomware_shield) {
            out_.notices.push_back({1, mass_delete_alert_text(n)});
            save_index_ = false;
        }
    }

    // ---- reconcile ----

    void reconcile() {
        // Hash first: the guard against a vault that looks emptied counts before anything goes.
        std::vector<std::optional<LocalHash>> hashes(walk_.files.size());
        std::size_t cloud_deletions = 0;
        for (std::size_t i = 0; i < walk_.files.size(); ++i) {
            const LocalEntry& f = walk_.files[i];
            const std::string& key = f.key;
            if (f.is_stub) {
                cloud_deletions += find(key) == nullptr;
                continue;
            }
            hashes[i] = disk_.hash(f.path, f.entry);
            const IndexEntry* x = index_entry(key);
            if (hashes[i] && !find(key) && x && !x->sha256.empty() && equals_ascii_nocase(hashes[i]->sha256, x->sha256)) {
                ++cloud_deletions;
            }
        }
        const std::size_t indexed = in_.index ? in_.index->size() : 0;
        guarded_ = cloud_deletions_look_wrong(cloud_deletions, indexed);
        if (guarded_) {
            out_.notices.push_back({1, cloud_empty_alert_text(cloud_deletions)});
            save_index_ = false;
        }
        for (std::size_t i = 0; i < walk_.files.size(); ++i) {
            const LocalEntry& f = walk_.files[i];
            if (f.is_stub) {
                reconcile_stub(f);
            } else if (!hashes[i]) {
                unsettled_.insert(f.key);  // unreadable now: next pass
            } else {
                reconcile_file(f, *hashes[i]);
            }
        }
    }

    void reconcile_stub(const LocalEntry& f) {
        const std::string& key = f.key;
        ManifestItem* m = find(key);
        if (!m) {
            if (guarded_) return;
            if (disk_.delete_stub(f.path)) {
                ++out_.deletions;
                stub_present_.erase(key);
            }
            return;
        }
        const IndexEntry* x = index_entry(key);
        const std::string_view indexed = x ? std::string_view(x->sha256) : std::string_view();
        // A stub without an index line (its pass ended early) may name an older version: it is
        // written again, once, as one whose cloud file changed.
        if (!m->cloud_hash.empty() && (indexed.empty() || !equals_ascii_nocase(indexed, m->cloud_hash))) {
            const std::u16string local = f.path.substr(0, f.path.size() - kStubSuffixUnits);
            if (!disk_.write_stub(local, stub_fields(*m))) {
                unsettled_.insert(key);  // still the old version's stub: its old line stays
                return;
            }
            m->agreed_hash.clear();
        }
        settle(m);
    }

    StubFields stub_fields(const ManifestItem& m) const {
        return {m.file_uid, m.rel_path, std::string(name_of(m.rel_path)), m.size, m.cloud_hash};
    }

    void reconcile_file(const LocalEntry& f, const LocalHash& h) {
        const std::string& key = f.key;
        const IndexEntry* x = index_entry(key);
        // A full file beside its stub was not brought down by a pass (that removes the stub): it
        // shares no history with the version the index agreed on for the stub.
        const std::string_view indexed = x && !stub_present_.at_walk(key) ? std::string_view(x->sha256) : std::string_view();
        ManifestItem* m = find(key);
        if (!m) {
            if (x && !indexed.empty() && equals_ascii_nocase(h.sha256, indexed)) {
                // The vault deleted it and this PC had not changed it.
                if (!guarded_ && disk_.recycle_if_unchanged(f.path, h.state)) {
                    ++out_.deletions;
                    file_present_.erase(key);
                } else {
                    unsettled_.insert(key);
                }
                return;
            }
            upload_new(f.path, f.rel_path, h);  // new here, or changed after the vault deleted it
            return;
        }
        m->handled = true;
        const std::uint32_t attributes = h.state.attributes;
        if (m->read_only() && !(attributes & kAttrReadOnly)) {
            disk_.set_attributes(f.path, attributes | kAttrReadOnly);
        } else if (!m->read_only() && (attributes & kAttrReadOnly)) {
            const std::uint32_t rest = attributes & ~kAttrReadOnly;
            disk_.set_attributes(f.path, rest ? rest : kAttrNormal);
        }
        switch (agreement(h.sha256, indexed, m->cloud_hash, m->read_only())) {
            case Agreement::InStep: {
                m->agreed_hash.clear();
                settle(m);
                // The pin look-up (the record, the file's attributes) only for a file the rule would free.
                if (should_auto_dehydrate(in_.auto_dehydrate, m->pinned, h.state.size, in_.now, h.last_used) &&
                    !disk_.pinned_locally(m->rel_path, f.path) && disk_.free_up_silently(f.path)) {
                    stub_present_.insert(key);
                    file_present_.erase(key);
                }
                break;
            }
            case Agreement::CloudChanged:
                download_over(*m, f.path, h, true);
                break;
            case Agreement::LocalChanged: {
                // The manifest may be old: upload only over the version it showed.
                const VaultLookup now = vault_.resolve(m->rel_path);
                if (now.result != Lookup::Found || !equals_ascii_nocase(now.item.sha256, m->cloud_hash)) {
                    unsettled_.insert(key);
                    break;
                }
                const std::optional<std::string> uid =
                    vault_.upload(f.path, cloud_parent(m->rel_path), name_of(m->rel_path), h.sha256);
                if (!uid) {
                    unsettled_.insert(key);
                    break;
                }
                ++out_.uploads;
                m->cloud_hash = h.sha256;
                m->agreed_hash.clear();
                if (!uid->empty()) m->file_uid = *uid;
                settle(m);
                break;
            }
            case Agreement::Conflict:
                conflict_copy(*m, f, h);
                break;
        }
    }

    // Uploads a file the vault does not hold at its path; false when it did not go.
    bool upload_new(const std::u16string& path, const std::string& rel_path, const LocalHash& h) {
        const std::string key = fold_path(rel_path);
        // A file that reached the vault since the manifest is settled by the next pass.
        if (vault_.resolve(rel_path).result != Lookup::Missing) {
            unsettled_.insert(key);
            return false;
        }
        const std::optional<std::string> uid = vault_.upload(path, cloud_parent(rel_path), name_of(rel_path), h.sha256);
        if (!uid) {
            unsettled_.insert(key);
            return false;
        }
        ++out_.uploads;
        file_present_.insert(key);
        if (!uid->empty()) {
            ManifestItem item;
            item.file_uid = *uid;
            item.rel_path = rel_path;
            item.cloud_hash = h.sha256;
            item.size = h.state.size;
            item.handled = true;
            const std::size_t at = add_item(std::move(item));
            items_[at].settled = *by_path_.find(key) == at;
        }
        return true;
    }

    // Brings the cloud version over the local file while that is still as hashed.
    bool download_over(ManifestItem& m, const std::u16string& path, const LocalHash& h, bool cloud_changed) {
        const std::string key = fold_path(m.rel_path);
        const std::uint32_t attributes = h.state.attributes;
        if (attributes & kAttrReadOnly) disk_.set_attributes(path, kAttrNormal);
        FileState expected = h.state;
        expected.attributes = attributes & kAttrReadOnly ? kAttrNormal : attributes;
        const std::optional<std::string> sha = vault_.download(m.file_uid, path, expected);
        if (!sha) {
            if (attributes & kAttrReadOnly) disk_.set_attributes(path, attributes);
            unsettled_.insert(key);
            return false;
        }
        std::uint32_t now = kAttrNormal;
        if (m.read_only()) now |= kAttrReadOnly;
        // The stub beside it is stale once the file holds the cloud's version.
        if (stub_present_.contains(key) && disk_.delete_stub(stub_path_of(path))) stub_present_.erase(key);
        if (cloud_changed && m.pinned) now |= kAttrPinned;
        if (now != kAttrNormal) disk_.set_attributes(path, now & ~kAttrNormal);
        m.agreed_hash = *sha;
        ++out_.downloads;
        settle(&m);
        return true;
    }

    void conflict_copy(ManifestItem& m, const LocalEntry& f, const LocalHash& h) {
        const std::string key = fold_path(f.rel_path);
        const std::string_view name = name_of(f.rel_path);
        const std::string parent = cloud_parent(f.rel_path);
        // While the original cannot be replaced every pass lands here again: one copy holding
        // this content is enough.
        bool have_copy = false;
        for (std::size_t i : files_in_folder(folder_of(f.rel_path))) {
            const LocalEntry& other = walk_.files[i];
            if (other.is_stub || !is_conflict_copy_of(name_of(other.rel_path), name)) continue;
            const std::optional<LocalHash> copy = disk_.hash(other.path, other.entry);
            if (copy && equals_ascii_nocase(copy->sha256, h.sha256)) {
                have_copy = true;
                break;
            }
        }
        if (!have_copy) {
            std::optional<std::string> copy_path;
            std::optional<std::u16string> copy_local;
            for (int n = 1; n <= 99 && !copy_path; ++n) {
                const std::string candidate_name = conflict_name(name, in_.local_time, n);
                const std::string candidate = (parent == "/" ? "" : parent) + "/" + candidate_name;
                const std::string candidate_key = fold_path(candidate);
                if ((walk_.seen(candidate_key) & WalkResult::kEntry) || by_path_.contains(candidate_key) ||
                    file_present_.contains(candidate_key)) {
                    continue;
                }
                const std::optional<std::u16string> local = mapper_.local_path(candidate);
                if (!local) break;
                if (disk_.copy_new(f.path, *local)) {
                    copy_path = candidate;
                    copy_local = local;
                } else if (!disk_.state(*local).exists) {
                    break;
                }
            }
            if (!copy_path) {
                unsettled_.insert(key);  // nothing else for this file in this pass
                return;
            }
            file_present_.insert(fold_path(*copy_path));
            upload_new(*copy_local, *copy_path, h);
        }
        download_over(m, f.path, h, false);
    }

    const std::vector<std::size_t>& files_in_folder(std::string_view folder) {
        if (!by_folder_built_) {
            for (std::size_t i = 0; i < walk_.files.size(); ++i) {
                by_folder_[fold_path(folder_of(walk_.files[i].rel_path))].push_back(i);
            }
            by_folder_built_ = true;
        }
        static const std::vector<std::size_t> kNone;
        const auto it = by_folder_.find(fold_path(folder));
        return it == by_folder_.end() ? kNone : it->second;
    }

    // ---- cloud-only files ----

    void cloud_only() {
        const std::size_t count = items_.size();
        for (std::size_t at = 0; at < count; ++at) {
            ManifestItem& m = items_[at];
            if (m.handled || m.file_uid.empty() || m.rel_path.empty()) continue;
            if (m.deleted_locally && trash_done_) continue;
            const std::string& key = items_[at].key;
            if (*by_path_.find(key) != at) continue;  // a case twin: the first one holds the path
            const std::optional<std::u16string> local = mapper_.local_path(m.rel_path);
            if (!local) continue;  // a path this PC must not write stays in the cloud
            // Nothing is brought where the walk could not prove the place empty.
            const bool file_absent = !file_present_.contains(key) && walk_.proves_absent(m.rel_path);
            const bool stub_there = stub_present_.contains(key);
            const bool pinned = m.pinned || disk_.pinned_locally(m.rel_path, *local);
            if (pinned || m.size <= kFullDownloadBytes) {
                if (!file_absent || out_.downloads >= kPassDownloads) continue;
                const std::optional<std::string> sha = vault_.download(m.file_uid, *local, std::nullopt);
                if (!sha) continue;
                if (stub_there && disk_.delete_stub(stub_path_of(*local))) stub_present_.erase(key);
                std::uint32_t attributes = 0;
                if (pinned) attributes |= kAttrPinned;
                if (m.read_only()) attributes |= kAttrReadOnly;
                if (attributes) disk_.set_attributes(*local, attributes);
                m.agreed_hash = *sha;
                ++out_.downloads;
                file_present_.insert(key);
                items_[at].settled = true;
            } else if (file_absent && !stub_there && walk_.proves_absent(m.rel_path + ".tovixcloud")) {
                if (disk_.write_stub(*local, stub_fields(m))) {
                    m.agreed_hash.clear();
                    stub_present_.insert(key);
                    items_[at].settled = true;
                }
            }
        }
    }

    // ---- the new index ----

    void finish_index() {
        out_.save_index = save_index_;
        if (!save_index_) return;
        out_.index.reserve(items_.size());
        // Only the slot holding a path is ever settled, so each path gets one line.
        for (Slot& m : items_) {
            if (!m.settled || m.file_uid.empty() || m.rel_path.empty()) continue;
            if (m.deleted_locally && trash_done_) continue;
            if (!file_present_.contains(m.key) && !stub_present_.contains(m.key)) continue;
            m.written = true;
            std::string hash = std::move(m.agreed_hash.empty() ? m.cloud_hash : m.agreed_hash);
            out_.index.push_back({std::move(m.file_uid), std::move(m.rel_path), std::move(hash)});
        }
        // What this pass could not settle keeps its old line, so the next pass decides from the
        // same history instead of taking the cloud's version for agreed.
        if (!in_.index) return;
        PathTable<bool> kept;
        for (std::size_t i = 0; i < in_.index->size(); ++i) {
            const IndexEntry& x = (*in_.index)[i];
            const std::string_view key = index_keys_[i];
            if (const Slot* m = holder(key); m && m->written) continue;
            const bool unknown = !file_present_.contains(key) && !stub_present_.contains(key) && !walk_.proves_absent(x.rel_path);
            if (!unknown && (unsettled_.empty() || !unsettled_.contains(std::string(key)))) continue;
            if (!kept.try_emplace(key, true).second) continue;
            out_.index.push_back(x);
        }
    }

    const PassInput& in_;
    SyncDisk& disk_;
    SyncVault& vault_;
    CloudPathMapper mapper_;
    PassResult out_;
    std::deque<Slot> items_;
    PathTable<std::size_t> by_path_;  // keys live in the slots
    std::vector<std::string_view> index_keys_;  // into the slots or other_index_keys_
    std::deque<std::string> other_index_keys_;
    PathTable<std::size_t> index_by_path_;
    WalkResult walk_;
    Presence file_present_{walk_, WalkResult::kFile}, stub_present_{walk_, WalkResult::kStub};
    std::unordered_set<std::string> unsettled_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_folder_;
    bool by_folder_built_ = false;
    bool save_index_ = true;
    bool trash_done_ = false;
    bool guarded_ = false;
};

}  // namespace

PassResult run_sync_pass(const PassInput& input, SyncDisk& disk, SyncVault& vault) { return Pass(input, disk, vault).run(); }

}  // namespace hub::drive
