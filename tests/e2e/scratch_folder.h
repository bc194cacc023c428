// A folder of one test's own for the files it and its programs write (a record of
// pictures, say), in the temporary folder (TMPDIR where it is set), removed with
// everything in it when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavrel::e2e {

class ScratchFolder {
public:
    // kavrel-NAME-XXXXXX, the Xs unique.
    explicit ScratchFolder(const std::string& name)
        : path_((std::filesystem::temp_directory_path() / ("kavrel-" + name + "-XXXXXX")).string())
    {
        if (!mkdtemp(path_.data()))
            throw std::runtime_error("cannot make a scratch folder");
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace kavrel::e2e
