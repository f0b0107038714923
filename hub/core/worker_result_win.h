// Worker results reach the user interface as heap blocks posted to the main window: the sender
// allocates a zero-filled block, fills it and posts it; the window procedure takes it over at
// once and frees it on every path. When the post fails (no window, or it is gone) the sender
// frees it, so no path leaks a block.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace hub::core {

// Zero-filled blocks from the process heap. Counted, so tests can prove none is leaked.
[[nodiscard]] void* alloc_block(std::size_t bytes);
void free_block(void* block);
[[nodiscard]] long outstanding_blocks();
// The main window the results go to when the sender names none.
[[nodiscard]] HWND main_window_for_results();

struct BlockDeleter {
    void operator()(void* block) const { free_block(block); }
};
template <typename T>
using BlockPtr = std::unique_ptr<T, BlockDeleter>;

// A new zero-filled block for a plain result struct.
template <typename T>
[[nodiscard]] BlockPtr<T> make_block() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "result blocks are plain data filled by the worker");
    return BlockPtr<T>(static_cast<T*>(alloc_block(sizeof(T))));
}

// Posts the block to the window (the main window when window is null). On failure the block is
// freed here and false comes back.
bool post_block(HWND window, UINT message, WPARAM wparam, void* block);
template <typename T>
bool post_result(HWND window, UINT message, WPARAM wparam, BlockPtr<T> block) {
    return post_block(window, message, wparam, block.release());
}
// A heap copy of a UTF-16 text as the block.
bool post_text(HWND window, UINT message, WPARAM wparam, std::wstring_view text);

// Takes ownership of a posted block (null stays null).
template <typename T>
[[nodiscard]] BlockPtr<T> take_result(LPARAM lparam) {
    return BlockPtr<T>(reinterpret_cast<T*>(lparam));
}

// Results with texts and lists of their own travel as an object: the posted block holds the
// object and how to destroy it, so a block freed unread (free_posted) frees its object too.
struct ObjectBlock {
    void* object;
    void (*destroy)(void* object);
};

template <typename T>
bool post_object(HWND window, UINT message, WPARAM wparam, std::unique_ptr<T> object) {
    if (!object) return false;
    auto block = make_block<ObjectBlock>();
    if (!block) return false;
    block->object = object.get();
    block->destroy = [](void* p) { delete static_cast<T*>(p); };
    ObjectBlock* raw = block.release();
    if (!window) window = main_window_for_results();
    if (window && PostMessageW(window, message, wparam, reinterpret_cast<LPARAM>(raw))) {
        object.release();
        return true;
    }
    free_block(raw);
    return false;
}

// Takes over a posted object (null for a null block) and frees its block.
template <typename T>
[[nodiscard]] std::unique_ptr<T> take_object(LPARAM lparam) {
    auto* block = reinterpret_cast<ObjectBlock*>(lparam);
    if (!block) return nullptr;
    std::unique_ptr<T> object(static_cast<T*>(block->object));
    free_block(block);
    return object;
}

// Frees a posted object block that nobody reads (its object included).
void free_posted_object(LPARAM lparam);

// Answers that a newer request can overtake carry the generation they were asked for; the
// window drops those that are no longer current.
class Generation {
public:
    std::uint32_t next() { return ++current_; }
    [[nodiscard]] std::uint32_t current() const { return current_.load(); }
    [[nodiscard]] bool is_current(std::uint32_t generation) const { return generation == current_.load(); }

private:
    std::atomic<std::uint32_t> current_{0};
};

}  // namespace hub::core
