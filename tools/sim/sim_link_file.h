#pragma once

#include <memory>
#include <string>

// The symbolic link COMn that makes the simulator's line appear as a port
// of the tool. It is the simulator's only while it still points at its
// line: another simulator may have taken the name since, and its link
// must stay.
namespace ph::sim {

// Where --link puts the link: a path with a folder as it is; a bare COMn
// where the tool installed beside this program looks for it, so one
// command serves an installed copy and a build tree alike. Empty with the
// reason in error when that folder cannot be found or made.
std::string LinkPath(const std::string& link, std::string& error);

class LinkFile {
public:
    // Makes path a link to target. Null with the reason in error when
    // something that is not the simulator's to replace is there.
    static std::unique_ptr<LinkFile> Create(const std::string& path, const std::string& target, std::string& error);
    // Removes the link if it still points at the target.
    ~LinkFile();
    LinkFile(const LinkFile&) = delete;
    LinkFile& operator=(const LinkFile&) = delete;

private:
    LinkFile(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {}

    std::string path_;
    std::string target_;
};

}  // namespace ph::sim
