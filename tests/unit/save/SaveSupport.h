// Helpers of the save and search tests: a scripted question recorder, a folder
// chooser, a progress pump that can press Cancel, temporary destinations and
// snapshots of what a save wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Platform.h"
#include "common/StatusDialog.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "diskfs/Names.h"
#include "save/Save.h"
#include "support/CliRun.h"
#include "support/FakeSources.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

namespace fs = std::filesystem;

/// Answers Yes/No/All questions from a script (No once it runs out) and OK to
/// everything else; records every box.
class TScriptedMessages : public IMessages {
 public:
  TScriptedMessages() { SetMessages(this); }
  ~TScriptedMessages() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind kind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    Shown.push_back({kind, buttons, text});
    if (buttons == TMsgButtons::ReadError) return TMsgResult::SkipFile;
    if (buttons != TMsgButtons::YesNoAll) return TMsgResult::Ok;
    if (Answers.empty()) return TMsgResult::No;
    TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  /// The questions as "file:<path>" / "folder:<name>"; warnings as "warn:<text>".
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const auto& box : Shown) {
      const std::string& t = box.Text;
      auto quoted = [&t] {
        size_t a = t.find('\'');
        size_t b = t.find('\'', a + 1);
        return a == std::string::npos || b == std::string::npos ? t : t.substr(a + 1, b - a - 1);
      };
      if (t.rfind("This folder already contains a file called", 0) == 0)
        tags.push_back("file:" + quoted());
      else if (t.rfind("This folder already contains a folder called", 0) == 0)
        tags.push_back("folder:" + quoted());
      else
        tags.push_back("warn:" + t);
    }
    return tags;
  }
  size_t CountStartingWith(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& box : Shown) n += box.Text.rfind(prefix, 0) == 0;
    return n;
  }
  struct TBox {
    TMsgKind Kind;
    TMsgButtons Buttons;
    std::string Text;
  };
  std::vector<TBox> Shown;
  std::deque<TMsgResult> Answers;
};

/// The folder chooser: answers `Destination` with `Fat` (or the preset when -1).
class TFixedDirSelect : public IDirSelectDialog {
 public:
  bool Execute() override {
    ++Runs;
    if (Cancel) return false;
    Path = Destination;
    FatChoice = static_cast<uint8_t>(Fat >= 0 ? Fat : FatIndex);
    return true;
  }
  void BeginSave() override { ++Begun; }
  void EndSave() override { ++Ended; }
  std::string Destination;
  int Fat = -1;
  bool Cancel = false;
  int Runs = 0, Begun = 0, Ended = 0;
};

/// A message pump that runs `Action` at each round (e.g. to press Cancel).
class TActionPump : public IMessagePump {
 public:
  TActionPump() { SetMessagePump(this); }
  ~TActionPump() override { SetMessagePump(nullptr); }
  void ProcessMessages() override {
    ++Rounds;
    if (Action) Action();
  }
  std::function<void()> Action;
  int Rounds = 0;
};

/// A tick that advances by one at each read, so every progress step refreshes.
class TSteppingTick {
 public:
  TSteppingTick() {
    SetTickSource([this] { return ++Now; });
  }
  ~TSteppingTick() { SetTickSource({}); }
  uint32_t Now = 1000;
};

/// Deterministic bytes of `size`, by seed.
inline std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed) {
  return PatternBytes(size, seed);
}

/// Everything below `root`: relative path -> file bytes, "<dir>" or "<link>".
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      tree[relative] = "<link>";
    else if (it->is_directory())
      tree[relative] = "<dir>";
    else
      tree[relative] = ReadWholeFile(it->path().string());
  }
  return tree;
}

/// A drive over a file-backed device (the image file itself, opened read-only).
struct TOpenedImage {
  std::unique_ptr<TDevice> Device;
  std::unique_ptr<TFATdrive> Drive;
};

inline TOpenedImage OpenImageFile(const std::string& path) {
  TOpenedImage opened;
  std::string error;
  auto source = OpenSectorSource(path, error);
  if (!source) {
    ADD_FAILURE() << error;
    return opened;
  }
  opened.Device = MakeTestDevice(std::move(source));
  opened.Device->Caption = "image";
  opened.Drive = std::make_unique<TFATdrive>();
  opened.Drive->Device = opened.Device.get();
  opened.Drive->ReadBootSector(true);
  return opened;
}

/// The loaded children of `folder` (loading them as the list would).
inline std::vector<TObject*> ChildrenOf(TFATDirectory& folder, bool deletedMode) {
  if (!folder.Children) folder.LoadChildren(deletedMode, true);
  std::vector<TObject*> items;
  if (folder.Children)
    for (const auto& child : *folder.Children) items.push_back(child.get());
  return items;
}

inline TObject* ChildByName(TFATDirectory& folder, const std::string& utf8Name,
                            bool deletedMode = false) {
  for (TObject* child : ChildrenOf(folder, deletedMode))
    if (DisplayNameOf(*child) == utf8Name) return child;
  return nullptr;
}
