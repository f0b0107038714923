// An in-memory world for the sync pass: PCs with a disk each (case-insensitive, like Windows), one
// vault per account with the service's rules (case-insensitive paths, a file_uid kept across
// versions, a recycle bin, uploads refused when the content is not the announced hash, pages by
// id), faults at any call, and a record of every version a person made, so that a test can ask
// whether any of them was lost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hub/drive/sync_pass.h"

namespace hub::test::sim {

// A fingerprint of content (hex), standing in for its SHA-256.
std::string digest(const std::string& content);
// The size a content counts as: content beginning "BIG" stands for a file 6 MiB larger, above
// the size that cloud-only files come down whole.
inline constexpr std::int64_t kBigBonus = 6 << 20;
std::int64_t size_of(const std::string& content);

// A thrown crash: the pass stops where it is and saves nothing, as if the process died.
struct Crash {};

enum class Call {
    List, Hash, Recycle, DeleteStub, WriteStub, CopyNew, FreeUp,
    ManifestPage, ReportOpenFiles, Trash, Upload, Download, Resolve,
};

// Decides, at each call, whether it fails ("Fail"), fails after it did its work ("FailAfter":
// an answer lost on the way back), or crashes the pass.
enum class Fault { None, Fail, FailAfter, Crash };
using FaultPlan = std::function<Fault(Call)>;

struct Node {
    std::u16string name;  // as created
    bool folder = false;
    std::string content;
    std::uint32_t attributes = 0;
    std::uint64_t written = 0;
    std::int64_t last_used = 0;
    bool held_open = false;
};

class Vault;

class Disk : public hub::drive::SyncDisk {
public:
    Disk(std::u16string root, std::uint64_t* clock) : root_(std::move(root)), clock_(clock) { mkdirs(root_); }

    // What a person (or another program) does.
    void write(const std::u16string& path, const std::string& content);
    void remove(const std::u16string& path);
    void mkdirs(const std::u16string& path);
    [[nodiscard]] const Node* node(const std::u16string& path) const;
    Node* node_mut(const std::u16string& path);
    [[nodiscard]] std::vector<std::u16string> files() const;  // full paths of files, sorted
    [[nodiscard]] const std::vector<std::string>& recycle_bin() const { return recycled_; }
    [[nodiscard]] const std::u16string& root() const { return root_; }
    std::set<std::string> pin_record;  // folded cloud paths

    FaultPlan faults;
    std::set<std::u16string> unreadable;  // folders (as given) whose listing fails
    Vault* vault = nullptr;  // for the silent free-up's check

    std::optional<std::vector<hub::drive::DirEntry>> list(const std::u16string& folder) override;
    std::optional<hub::drive::LocalHash> hash(const std::u16string& path, const hub::drive::DirEntry& seen) override;
    hub::drive::FileState state(const std::u16string& path) override;
    bool set_attributes(const std::u16string& path, std::uint32_t attributes) override;
    bool recycle_if_unchanged(const std::u16string& path, const hub::drive::FileState& seen) override;
    bool delete_stub(const std::u16string& stub_path) override;
    bool write_stub(const std::u16string& path, const hub::drive::StubFields& fields) override;
    bool copy_new(const std::u16string& from, const std::u16string& to) override;
    bool held_open(const std::u16string& path) override;
    bool pinned_locally(std::string_view cloud_path, const std::u16string& path) override;
    bool free_up_silently(const std::u16string& path) override;

    // Writes by the pass (downloads) land here; a path outside the root is a test failure.
    bool put(const std::u16string& path, const std::string& content);
    std::vector<std::u16string> outside_writes;

private:
    Fault fault(Call call) const { return faults ? faults(call) : Fault::None; }
    [[nodiscard]] bool inside(const std::u16string& path) const;
    std::u16string root_;
    std::uint64_t* clock_;
    std::map<std::u16string, Node> nodes_;  // by folded full path
    std::vector<std::string> recycled_;
};

struct VaultFile {
    std::string file_uid;
    std::string rel_path;
    std::string content;
    std::int64_t id = 0;  // paging order; a new version takes a new id
    bool pinned = false;
    bool locked_by_other = false;
};

class Vault {
public:
    // What another device or the web app does.
    std::string put(const std::string& rel_path, const std::string& content);  // the file_uid
    void trash_path(const std::string& rel_path);
    [[nodiscard]] const VaultFile* find(const std::string& rel_path) const;
    [[nodiscard]] const VaultFile* by_uid(const std::string& file_uid) const;
    [[nodiscard]] const std::map<std::string, VaultFile>& files() const { return files_; }  // by folded path
    [[nodiscard]] const std::vector<VaultFile>& trash_bin() const { return trash_; }

    int page_size = 1000;
    // Hostile or odd items the first page carries after the real ones (a crafted manifest).
    std::vector<hub::drive::ManifestItem> extra_items;
    std::vector<std::string> opened_files_bodies;

    std::optional<hub::drive::ManifestPage> page(std::int64_t after_id) const;
    bool trash_uids(const std::vector<std::string>& uids);

private:
    std::map<std::string, VaultFile> files_;
    std::vector<VaultFile> trash_;
    std::int64_t next_id_ = 1;
    int next_uid_ = 1;
};

// A PC's view of its vault through the service.
class Service : public hub::drive::SyncVault {
public:
    Service(Vault& vault, Disk& disk) : vault_(vault), disk_(disk) {}
    FaultPlan faults;

    std::optional<hub::drive::ManifestPage> manifest_page(std::int64_t after_id) override;
    void report_open_files(const std::string& body) override;
    bool trash(const std::string& body) override;
    std::optional<std::string> upload(const std::u16string& path, std::string_view folder, std::string_view name,
                                      std::string_view sha256) override;
    std::optional<std::string> download(std::string_view file_uid, const std::u16string& path,
                                        const std::optional<hub::drive::FileState>& replace) override;
    hub::drive::VaultLookup resolve(std::string_view cloud_path) override;

private:
    Fault fault(Call call) const { return faults ? faults(call) : Fault::None; }
    Vault& vault_;
    Disk& disk_;
};

// One PC signed in to an account: its disk, its index, its pass state.
struct Pc {
    Pc(std::u16string root, Vault& vault, std::uint64_t* clock);
    Disk disk;
    Service service;
    std::optional<std::vector<hub::drive::IndexEntry>> index;
    bool open_files_reported = false;
    bool ransomware_shield = false;
    bool auto_dehydrate = false;
    std::uint64_t* clock;
    // Runs one pass; a crash ends it with nothing saved. The pass's result when it finished.
    std::optional<hub::drive::PassResult> pass();
};

// Every content a person wrote, and whether a person later overwrote or deleted a copy of it.
class Versions {
public:
    void made(const std::string& content) { made_.insert(content); }
    void superseded(const std::string& content) { gone_.insert(content); }
    // The versions nobody replaced that are nowhere: on no disk, not in the vault or its recycle
    // bin, not in any Recycle Bin.
    [[nodiscard]] std::vector<std::string> lost(const std::vector<const Disk*>& disks, const std::vector<const Vault*>& vaults) const;

private:
    std::set<std::string> made_, gone_;
};

}  // namespace hub::test::sim
