/*
 * Backs the posted-result scheme with counted process-heap blocks. alloc_block and free_block keep
 * g_outstanding in step. The posting helpers free a block themselves whenever PostMessageW is not
 * called or does not accept it.
 */
#include "hub/core/worker_result_win.h"

#include <cstring>

#include "hub/core/main_window_ref_win.h"

namespace hub::core {

namespace {
std::atomic<long> g_outstanding{0};
}

void* alloc_block(std::size_t bytes) {
    // A zero-byte request still gets a one-byte block, so a successful call returns a non-null
    // pointer that is counted.
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1);
    if (block) ++g_outstanding;
    return block;
}

void free_block(void* block) {
    if (!block) return;
    HeapFree(GetProcessHeap(), 0, block);
    --g_outstanding;
}

long outstanding_blocks() { return g_outstanding.load(); }

HWND main_window_for_results() { return main_window(); }

void free_posted_object(LPARAM lparam) {
    auto* block = reinterpret_cast<ObjectBlock*>(lparam);
    if (!block) return;
    if (block->object && block->destroy) block->destroy(block->object);
    free_block(block);
}

bool post_block(HWND window, UINT message, WPARAM wparam, void* block) {
    if (!window) window = main_window();
    if (window && PostMessageW(window, message, wparam, reinterpret_cast<LPARAM>(block))) return true;
    free_block(block);
    return false;
}

bool post_text(HWND window, UINT message, WPARAM wparam, std::wstring_view text) {
    // The extra unit is already zero from HEAP_ZERO_MEMORY, so the copy arrives terminated without
    // a terminator being written.
    auto* copy = static_cast<wchar_t*>(alloc_block((text.size() + 1) * sizeof(wchar_t)));
    if (!copy) return false;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    return post_block(window, message, wparam, copy);
}

}  // namespace hub::core
