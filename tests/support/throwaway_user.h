// A system user made for one test and removed at its end (root only), for
// tests of owners, ACLs and restores as another user.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

class ThrowAwayUser {
public:
    // The user is named `prefix` and this process's id; Made() says whether
    // useradd succeeded.
    explicit ThrowAwayUser(const std::string& prefix);
    ~ThrowAwayUser();
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool Made() const { return made_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    const std::string& Name() const { return name_; }
    // The same name again under another id, as on another system.
    bool RecreateWithId(uid_t uid);
    // Gives `path` and everything below it to the user (a failure fails the test).
    void Own(const std::string& path) const;

private:
    static bool Account(const std::vector<std::string>& argv);

    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

}  // namespace testing_support
