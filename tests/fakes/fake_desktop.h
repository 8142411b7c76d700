// A desktop whose every step can be refused; records the programs started.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"

namespace cvca::fakes {

// Shell, Token and Creator objects hold a reference to this fake, so they must not outlive it.
// openObjects counts those alive, so a test can check that each one was released.
class FakeDesktop final : public platform::Desktop {
 public:
  // One successful CreateWithToken call. A null argument is kept as no value, and primaryToken
  // tells whether the token came from DuplicatePrimary.
  struct Launch {
    std::optional<std::u16string> application, commandLine, directory;
    bool primaryToken = false;
  };

  bool shellRuns = true;
  std::uint32_t shellId = 777;  // 0: the window's process cannot be told
  // When one of these is set, the matching step (open the shell process, open its token, duplicate
  // it, create the process) fails with it as the last error.
  std::optional<std::uint32_t> openError, tokenError, duplicateError, createError;
  bool creatorAvailable = true;
  std::vector<Launch> launches;
  int openObjects = 0;

  std::optional<std::uintptr_t> ShellWindow() override {
    if (!shellRuns) return std::nullopt;
    return 0x10010;
  }
  std::uint32_t WindowProcessId(std::uintptr_t) override {
    if (shellId == 0) platform::GetErrors().SetLastError(1400);
    return shellId;
  }
  std::unique_ptr<platform::ShellProcess> OpenShellProcess(std::uint32_t) override {
    if (Fail(openError)) return nullptr;
    return std::make_unique<Shell>(*this);
  }
  // With no creator, the last error is set to 127 and null comes back.
  std::unique_ptr<platform::ProcessCreator> LoadProcessCreator() override {
    if (!creatorAvailable) {
      platform::GetErrors().SetLastError(127);
      return nullptr;
    }
    return std::make_unique<Creator>(*this);
  }

 private:
  // With an error chosen, stores it as the last error and returns true, so the caller returns its
  // failure value.
  bool Fail(const std::optional<std::uint32_t>& error) {
    if (!error) return false;
    platform::GetErrors().SetLastError(*error);
    return true;
  }

  class Object {
   public:
    explicit Object(FakeDesktop& owner) : owner_(owner) { ++owner_.openObjects; }
    ~Object() { --owner_.openObjects; }

   protected:
    FakeDesktop& owner_;
  };

  // A token from Shell::OpenToken is not primary; only DuplicatePrimary makes a primary one.
  class Token final : public platform::UserToken, Object {
   public:
    Token(FakeDesktop& owner, bool primary) : Object(owner), primary_(primary) {}
    std::unique_ptr<platform::UserToken> DuplicatePrimary() override {
      if (owner_.Fail(owner_.duplicateError)) return nullptr;
      return std::make_unique<Token>(owner_, true);
    }
    bool primary() const { return primary_; }

   private:
    bool primary_;
  };

  class Shell final : public platform::ShellProcess, Object {
   public:
    using Object::Object;
    std::unique_ptr<platform::UserToken> OpenToken() override {
      if (owner_.Fail(owner_.tokenError)) return nullptr;
      return std::make_unique<Token>(owner_, false);
    }
  };

  class Creator final : public platform::ProcessCreator, Object {
   public:
    using Object::Object;
    // primary must be a Token handed out by this fake, since it is cast to Token to read
    // primary(). A refused create records no launch.
    bool CreateWithToken(platform::UserToken& primary, const char16_t* application, const char16_t* commandLine,
                         const char16_t* directory) override {
      const auto text = [](const char16_t* t) { return t ? std::optional<std::u16string>(t) : std::nullopt; };
      if (owner_.Fail(owner_.createError)) return false;
      owner_.launches.push_back(
          {text(application), text(commandLine), text(directory), static_cast<Token&>(primary).primary()});
      return true;
    }
  };
};

}  // namespace cvca::fakes
