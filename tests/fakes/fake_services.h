// A scripted service manager: it can refuse to open, fail any request or
// query, and replays a script of statuses (or a generator) to the actions.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/errors.h"
#include "platform/services.h"

namespace cvca::fakes {

class FakeServiceManager final : public platform::ServiceManager {
 public:
  using Status = platform::ServiceStatus;

  // Refusals: the error number stored as the last error, or none to succeed.
  std::optional<std::uint32_t> connectError;
  std::optional<std::uint32_t> openError;
  std::optional<std::uint32_t> startError;
  std::optional<std::uint32_t> stopError;
  std::optional<std::uint32_t> deleteError;
  std::uint32_t queryError = 6;
  std::set<int> failingQueries;  // 0-based indexes of the status queries that fail

  // Statuses handed out by successive queries; the last one repeats. When a
  // generator is set it answers instead, given the query's index.
  std::deque<Status> statuses;
  std::function<Status(int)> generator;

  // What the actions did, in order: "connect", "open NAME", "query", "start",
  // "stop", "delete", "close service", "close manager".
  std::vector<std::string> calls;
  int queries = 0;
  int openHandles = 0;

  std::unique_ptr<platform::ServiceManagerConnection> Connect() override {
    calls.push_back("connect");
    if (connectError) {
      platform::GetErrors().SetLastError(*connectError);
      return nullptr;
    }
    return std::make_unique<Connection>(*this);
  }

 private:
  bool Fail(const std::optional<std::uint32_t>& error) {
    if (!error) return false;
    platform::GetErrors().SetLastError(*error);
    return true;
  }

  class FakeService final : public platform::Service {
   public:
    explicit FakeService(FakeServiceManager& owner) : owner_(owner) { ++owner_.openHandles; }
    ~FakeService() override {
      owner_.calls.push_back("close service");
      --owner_.openHandles;
    }
    bool QueryStatus(Status& out) override {
      owner_.calls.push_back("query");
      const int index = owner_.queries++;
      if (owner_.failingQueries.count(index) != 0) {
        platform::GetErrors().SetLastError(owner_.queryError);
        return false;
      }
      if (owner_.generator) {
        out = owner_.generator(index);
      } else if (!owner_.statuses.empty()) {
        out = owner_.statuses.front();
        if (owner_.statuses.size() > 1) owner_.statuses.pop_front();
      }
      return true;
    }
    bool RequestStart() override {
      owner_.calls.push_back("start");
      return !owner_.Fail(owner_.startError);
    }
    bool RequestStop() override {
      owner_.calls.push_back("stop");
      return !owner_.Fail(owner_.stopError);
    }
    bool RequestDelete() override {
      owner_.calls.push_back("delete");
      return !owner_.Fail(owner_.deleteError);
    }

   private:
    FakeServiceManager& owner_;
  };

  class Connection final : public platform::ServiceManagerConnection {
   public:
    explicit Connection(FakeServiceManager& owner) : owner_(owner) { ++owner_.openHandles; }
    ~Connection() override {
      owner_.calls.push_back("close manager");
      --owner_.openHandles;
    }
    std::unique_ptr<platform::Service> OpenNamed(std::u16string_view name) override {
      owner_.calls.push_back("open " + Utf16ToUtf8(name));
      if (owner_.Fail(owner_.openError)) return nullptr;
      return std::make_unique<FakeService>(owner_);
    }

   private:
    FakeServiceManager& owner_;
  };
};

}  // namespace cvca::fakes
