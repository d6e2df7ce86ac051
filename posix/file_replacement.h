// A file replaced whole: written under a temporary name in the folder of its
// name and renamed over it at the end. Whatever is at the name, a link
// included, is replaced and never written through; a failed write leaves the
// old file as it was and no temporary behind.
#pragma once

#include <filesystem>
#include <string_view>

namespace kovira {

class FileReplacement {
public:
    // Makes the temporary now (<folder>/<prefix> and six letters, mode 0666
    // less the umask), so that a folder that cannot take it is found before any work.
    explicit FileReplacement(std::filesystem::path target, std::string_view temporaryPrefix = ".kovira-");
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Removes the temporary unless it was committed.
    ~FileReplacement();

    // The errno of the step that failed; 0 while every step went well.
    int error() const noexcept { return error_; }
    const std::filesystem::path& target() const noexcept { return target_; }
    // Empty once committed or failed.
    const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }

    // Writes the bytes, closes the file and renames it over the target;
    // returns error(). After a failure the temporary is gone.
    int commit(std::string_view bytes);

private:
    void fail(int error) noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int descriptor_ = -1;
    int error_ = 0;
};

// The whole replacement in one step; 0 or the errno of the step that failed.
int replaceFile(const std::filesystem::path& target, std::string_view bytes,
                std::string_view temporaryPrefix = ".kovira-");

}  // namespace kovira
