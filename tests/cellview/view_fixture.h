// The library's side of the shared-memory view, played by the tests: an
// object in the documented layout that they write and rewrite with the
// protocol's own writer, and a sample snapshot of a busy cell.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cellsim/cellsim_api.h"
#include "cellsim/view_protocol.h"

// A unique object name for this process and tag.
inline std::string TestViewName(const char* tag) {
  return "/trovik-cvtest-" + std::to_string(getpid()) + "-" + tag;
}

class TestView {
 public:
  explicit TestView(std::string name, size_t bytes = sizeof(CellViewShared))
      : name_(std::move(name)), bytes_(bytes) {}
  ~TestView() { Remove(); }
  TestView(const TestView&) = delete;
  TestView& operator=(const TestView&) = delete;

  // Creates (or recreates) the object and stamps the magic.
  bool Create(uint32_t magic = CELLSIM_VIEW_MAGIC) {
    Remove();
    int fd = shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes_)) == 0;
    void* p = ok ? mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(name_.c_str());
      return false;
    }
    view_ = static_cast<CellViewShared*>(p);
    view_->magic = magic;
    return true;
  }

  // Writes a snapshot as the library does.
  void Publish(const CellSnapshot& s) { cellsim_view::ViewWrite(*view_, s); }

  CellViewShared* Raw() { return view_; }

  void Remove() {
    if (view_ != nullptr) {
      munmap(view_, bytes_);
      view_ = nullptr;
      shm_unlink(name_.c_str());
    }
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  size_t bytes_;
  CellViewShared* view_ = nullptr;
};

// The id of a process that has ended: a child that exits at once, reaped.
inline pid_t EndedProcessId() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// A cell in the middle of a run: a part for pallet 3 at the pick station, a
// part for pallet 1 in the gripper, two parts in the buffer, pallet 2 with
// four right parts and a misplaced one for pallet 1.
inline CellSnapshot SampleSnapshot() {
  CellSnapshot s;
  std::memset(&s, 0, sizeof s);
  s.version = CELLSIM_SNAPSHOT_VERSION;
  s.size = sizeof s;
  s.configured = 1;
  s.timeMs = 754300;
  s.partsPlanned = 200;
  s.partsDelivered = 30;
  s.conveyorPart = 3;
  s.nextArrivalMs = -1;
  s.gripperPart = 1;
  s.bufferCapacity = 6;
  s.bufferCount = 2;
  s.bufferKinds[0] = 3;
  s.bufferKinds[1] = 1;
  const int32_t capacity = 8;
  for (CellPallet& p : s.pallets) p.capacity = capacity;
  s.pallets[0].count = 3;
  for (int i = 0; i < 3; ++i) s.pallets[0].kinds[i] = 1;
  s.pallets[1].count = 5;
  for (int i = 0; i < 4; ++i) s.pallets[1].kinds[i] = 2;
  s.pallets[1].kinds[4] = 1;
  s.pallets[1].misplaced = 1;
  s.pallets[2].count = 8;
  for (int i = 0; i < 8; ++i) s.pallets[2].kinds[i] = 3;
  s.pallets[2].awaitingReplacement = 1;
  s.pallets[2].replaceAtMs = s.timeMs + 9000;
  s.shippedCorrect = 8;
  s.palletsReplaced = 1;
  s.eiPresent = 1;
  s.eiResponding = 1;
  s.eiScanCount = 37715;
  s.switches[2] = 1;
  s.switches[6] = 1;
  s.robotPresent = 1;
  s.running = 1;
  std::snprintf(s.macro, sizeof s.macro, "%s", "leva_palet1");
  std::snprintf(s.configFile, sizeof s.configFile, "%s", "/home/operator/cell/config_6an.klc");
  std::snprintf(s.scriptFile, sizeof s.scriptFile, "%s", "/usr/share/trovik/tarefa3.klv");
  s.line = 110;
  s.macrosStarted = 41;
  struct Servo {
    const char* name;
    int32_t position, target, minimum, maximum, home;
  } servos[] = {{"base", 35, 60, -180, 180, 0},     {"shoulder", 30, 30, -90, 90, 0},
                {"elbow", 70, 70, 0, 150, 90},      {"wrist_pitch", 20, 20, -90, 90, 0},
                {"wrist_roll", 0, 0, -180, 180, 0}, {"gripper", 10, 10, 0, 90, 30}};
  s.servoCount = 6;
  for (int i = 0; i < 6; ++i) {
    CellServo& v = s.servos[i];
    std::snprintf(v.name, sizeof v.name, "%s", servos[i].name);
    v.position = servos[i].position;
    v.target = servos[i].target;
    v.minimum = servos[i].minimum;
    v.maximum = servos[i].maximum;
    v.home = servos[i].home;
    v.startPosition = v.position;
    v.moveStartMs = v.moveEndMs = s.timeMs;
  }
  // The base halfway through a 2 s move from 10 to 60.
  s.servos[0].startPosition = 10;
  s.servos[0].moveStartMs = s.timeMs - 1000;
  s.servos[0].moveEndMs = s.timeMs + 1000;
  s.auxCount = 2;
  s.aux[0] = 1;
  // As with the driven clock: the picture stays as published.
  s.timeRunning = 0;
  s.timeScale = 1.0;
  s.writerPid = getpid();
  return s;
}
