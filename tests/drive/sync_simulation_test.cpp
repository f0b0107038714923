// The sync pass in random worlds: one to three PCs on one account, people editing, renaming,
// deleting and holding files on the PCs and in the web app between passes, faults at any call
// (failures, answers lost after the work was done, crashes mid-pass). After every step no version
// a person made may be lost unless a person replaced or deleted a copy holding it, and nothing is
// written outside a sync root; once people and faults stop, the PCs and the vault agree within
// three rounds of passes, and a further round changes nothing.
//
// SYNC_SIM_SEEDS sets how many worlds run (make test runs a few thousand, make sync-soak far
// more); SYNC_SIM_SEED replays one. A failing world prints its replay command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "hub/drive/local_path.h"
#include "hub/drive/sync_rules.h"
#include "common/sync_sim.h"

namespace hub::test::sim {
namespace {

using hub::drive::PassResult;

// Paths people use: case twins, a folder, names the engine never syncs.
const char* const kPaths[] = {"/a.txt",         "/A.TXT",       "/Docs/b.txt", "/docs/c.docx", "/Docs/Sub/d.txt",
                              "/Photos/e.jpg", "/.hidden.txt", "/f.tmp",      "/Budget.xlsx", "/Photos/2024/g.png"};

bool syncable(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    return hub::drive::classify_entry(name, 0, slash == 0) == hub::drive::NameKind::File;
}

class World {
public:
    World(std::uint32_t seed, int pcs) : random_(seed) {
        for (int i = 0; i < pcs; ++i) {
            pcs_.push_back(std::make_unique<Pc>(u"C:\\Users\\pc" + std::u16string(1, char16_t(u'0' + i)) + u"\\Tovix Cloud",
                                                vault_, &clock_));
        }
    }

    std::u16string local(const Pc& pc, const std::string& cloud) const {
        std::u16string rel = *hub::drive::utf8_to_utf16(cloud);
        for (char16_t& c : rel) c = c == u'/' ? u'\\' : c;
        return pc.disk.root() + rel;
    }

    std::string fresh() { return (chance(0.2) ? "BIG" : "v") + std::to_string(++counter_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    // A person's step on a PC or in the web app.
    void person(std::ostringstream& story) {
        const std::string path = kPaths[pick(std::size(kPaths))];
        const int what = pick(11);
        if (what >= 9) {  // pin or free up space, as Explorer's verbs do
            Pc& pc = *pcs_[pick(static_cast<int>(pcs_.size()))];
            if (what == 9) {
                const std::string key = hub::drive::fold_path(path);
                if (!pc.disk.pin_record.erase(key)) pc.disk.pin_record.insert(key);
                story << " pin(" << path << ")";
            } else if (pc.disk.free_up_silently(local(pc, path))) {
                story << " free-up(" << path << ")";
            }
            return;
        }
        if (what <= 4) {  // on a PC
            Pc& pc = *pcs_[pick(static_cast<int>(pcs_.size()))];
            const std::u16string at = local(pc, path);
            const Node* n = pc.disk.node(at);
            if (n && n->folder) return;
            switch (what) {
                case 0:
                case 1: {
                    if (n) versions_.superseded(n->content);
                    const std::string v = fresh();
                    versions_.made(v);
                    pc.disk.write(at, v);
                    story << " edit(" << path << "=" << v << ")";
                    break;
                }
                case 2:
                    if (!n) return;
                    versions_.superseded(n->content);
                    pc.disk.remove(at);
                    story << " delete(" << path << ")";
                    break;
                case 3: {  // rename: the content moves on
                    if (!n) return;
                    const std::string to = kPaths[pick(std::size(kPaths))];
                    const std::u16string target = local(pc, to);
                    if (pc.disk.node(target)) return;
                    const std::string content = n->content;
                    pc.disk.remove(at);
                    pc.disk.write(target, content);
                    story << " rename(" << path << "->" << to << ")";
                    break;
                }
                case 4:
                    if (!n) return;
                    pc.disk.node_mut(at)->held_open = !n->held_open;
                    story << " hold(" << path << ")";
                    break;
            }
            return;
        }
        // In the web app (or on a device without the hub).
        if (what <= 6) {
            if (const VaultFile* f = vault_.find(path)) versions_.superseded(f->content);
            const std::string v = fresh();
            versions_.made(v);
            vault_.put(path, v);
            story << " web-edit(" << path << "=" << v << ")";
        } else if (what == 7) {
            vault_.trash_path(path);
            story << " web-trash(" << path << ")";
        } else {
            // a shared file locked by a colleague, or released
            if (const VaultFile* f = vault_.find(path)) {
                const_cast<VaultFile*>(f)->locked_by_other = !f->locked_by_other;
                story << " lock(" << path << ")";
            }
        }
    }

    FaultPlan faults(double p) {
        return [this, p](Call) {
            if (!chance(p)) return Fault::None;
            const int k = pick(10);
            return k < 6 ? Fault::Fail : k < 9 ? Fault::FailAfter : Fault::Crash;
        };
    }

    std::optional<PassResult> pass(int index, std::ostringstream& story, double fault_rate) {
        Pc& pc = *pcs_[index];
        pc.disk.faults = fault_rate > 0 ? faults(fault_rate) : FaultPlan();
        pc.service.faults = pc.disk.faults;
        const auto result = pc.pass();
        pc.disk.faults = pc.service.faults = FaultPlan();  // faults strike the pass, not the people
        story << " pass(pc" << index << (result ? "" : ",crashed") << ")";
        return result;
    }

    std::vector<std::string> lost() const {
        std::vector<const Disk*> disks;
        for (const auto& pc : pcs_) disks.push_back(&pc->disk);
        return versions_.lost(disks, {&vault_});
    }

    // Where a PC and the vault disagree about a syncable file.
    std::vector<std::string> disagreements() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pcs_.size(); ++i) {
            const Pc& pc = *pcs_[i];
            for (const auto& [key, f] : vault_.files()) {
                if (!syncable(f.rel_path)) continue;  // never synced: a local file of that name stays as it is
                const Node* n = pc.disk.node(local(pc, f.rel_path));
                if (n && n->content == f.content) continue;
                // A large file nobody pinned may stay in the cloud, as a stub naming its version.
                const Node* stub = pc.disk.node(local(pc, f.rel_path) + u".tovixcloud");
                const bool pinned = pc.disk.pin_record.contains(hub::drive::fold_path(f.rel_path));
                if (!n && stub && size_of(f.content) > hub::drive::kFullDownloadBytes && !pinned &&
                    stub->content.find(digest(f.content)) != std::string::npos) {
                    continue;
                }
                std::string seen = " (holds:";
                for (const std::u16string& path : pc.disk.files()) {
                    seen += " " + *hub::drive::utf16_to_utf8(path.substr(pc.disk.root().size())) + "=" +
                            (pc.disk.node(path)->content.starts_with("{") ? std::string("stub") : pc.disk.node(path)->content.substr(0, 40));
                }
                out.push_back("pc" + std::to_string(i) + " lacks " + f.rel_path + "=" + f.content + seen + ")");
            }
            for (const std::u16string& path : pc.disk.files()) {
                const std::string rel = *hub::drive::utf16_to_utf8(path.substr(pc.disk.root().size()));
                std::string cloud = rel;
                for (char& c : cloud) c = c == '\\' ? '/' : c;
                const Node* n = pc.disk.node(path);
                if (!syncable(cloud) || (n->attributes & hub::drive::kAttrHidden)) continue;
                if (hub::drive::has_stub_suffix(cloud) && n->content.size() <= hub::drive::kStubTextBytes) continue;
                const VaultFile* f = vault_.find(cloud);
                if (!f || f->content != pc.disk.node(path)->content) out.push_back("vault lacks pc" + std::to_string(i) + cloud);
            }
        }
        return out;
    }

    std::vector<std::unique_ptr<Pc>>& pcs() { return pcs_; }
    Vault& vault() { return vault_; }
    Versions& versions() { return versions_; }

private:
    std::mt19937 random_;
    std::uint64_t clock_ = 1'700'000'000;
    Vault vault_;
    std::vector<std::unique_ptr<Pc>> pcs_;
    Versions versions_;
    int counter_ = 0;
};

// One world; empty when it held, else what went wrong and the story.
std::string run_world(std::uint32_t seed) {
    std::mt19937 setup(seed);
    World world(seed, 1 + static_cast<int>(setup() % 3));
    world.vault().page_size = 1 + static_cast<int>(setup() % 4);
    std::ostringstream story;
    const auto check = [&](const char* when) -> std::string {
        for (const auto& pc : world.pcs()) {
            if (!pc->disk.outside_writes.empty()) return std::string("a write outside the root ") + when;
        }
        const std::vector<std::string> lost = world.lost();
        if (!lost.empty()) return "lost " + lost.front() + " " + when;
        return {};
    };
    const int steps = 10 + static_cast<int>(setup() % 30);
    for (int step = 0; step < steps; ++step) {
        if (world.chance(0.55)) {
            world.person(story);
        } else {
            (void)world.pass(world.pick(static_cast<int>(world.pcs().size())), story, 0.08);
        }
        if (std::string problem = check("during the events"); !problem.empty()) return problem + "\n" + story.str();
    }
    // People stop, files are let go, faults stop.
    for (const auto& pc : world.pcs()) {
        for (const std::u16string& path : pc->disk.files()) pc->disk.node_mut(path)->held_open = false;
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < world.pcs().size(); ++i) (void)world.pass(static_cast<int>(i), story, 0);
    }
    if (std::string problem = check("after the events"); !problem.empty()) return problem + "\n" + story.str();
    if (const auto d = world.disagreements(); !d.empty()) return "no convergence: " + d.front() + "\n" + story.str();
    for (std::size_t i = 0; i < world.pcs().size(); ++i) {
        const auto result = world.pass(static_cast<int>(i), story, 0);
        if (!result || result->changed_files()) return "a settled pass changed files\n" + story.str();
    }
    return {};
}

TEST(SyncSimulation, RandomWorldsLoseNothingAndSettle) {
#ifdef _WIN32
    std::uint32_t first = 1, count = 300;  // the native run takes the thousands
#else
    std::uint32_t first = 1, count = 2000;
#endif
    if (const char* one = std::getenv("SYNC_SIM_SEED")) {
        first = static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10));
        count = 1;
    } else if (const char* n = std::getenv("SYNC_SIM_SEEDS")) {
        count = static_cast<std::uint32_t>(std::strtoul(n, nullptr, 10));
    }
    int failures = 0;
    for (std::uint32_t seed = first; seed < first + count && failures < 3; ++seed) {
        const std::string problem = run_world(seed);
        if (problem.empty()) continue;
        ++failures;
        ADD_FAILURE() << "seed " << seed << ": " << problem << "\nreplay: SYNC_SIM_SEED=" << seed
                      << " build/host/drive_sync_simulation_test";
    }
}

}  // namespace
}  // namespace hub::test::sim
