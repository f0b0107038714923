// Uploading what the person picked or dropped: one selection at a time, on a worker that expands
// folders into their files and uploads them one by one into a cloud folder, then posts the file
// operation result (kind 6) to the main window.
#pragma once

#include <string>
#include <vector>

namespace hub::drive {

enum class SelectionStart {
    Started,
    Busy,    // another selection upload runs
    Failed,  // the worker could not start
};

// Takes the running flag and starts the worker on copies of the paths; target_folder is the
// cloud folder (UTF-8) that receives them.
[[nodiscard]] SelectionStart start_selection_upload(const std::vector<std::wstring>& paths, const std::string& target_folder);

[[nodiscard]] bool selection_upload_running();

// Expands the selection and uploads it on the calling thread; returns the posted result's ok.
// The worker runs this; tests call it directly.
bool run_selection_upload(const std::vector<std::wstring>& paths, const std::string& target_folder);

}  // namespace hub::drive
