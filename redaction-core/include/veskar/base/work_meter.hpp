// The work one job may do on the bytes of one file. Every reader of outside
// bytes (the object loader, the content tokenizer and interpreter, the font
// tables, the annotation and field walks, text extraction) charges what it
// reads to the meter the calling thread works under; the meter's size grows
// with the file's, from a floor, as the load's memory does. Once it is spent,
// every reader stops as at a passed deadline, and the owner of the meter ends
// the job with work_meter_refusal(), which names what was too much. A file
// can then hold a small thing many times over (a table shared by thousands
// of fonts, a field listed thousands of times, numbers by the million in one
// operation) and still cost no more than a file of its size may.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace veskar {

// WorkKind: what a charge is for, named in the refusal.
enum class WorkKind : uint8_t {
  Objects = 0,       // objects loaded, and annotations and fields visited
  Operations = 1,    // operators of page and form content
  Values = 2,        // operands of content, and the values inside objects
  Glyphs = 3,        // glyphs of text shown
  TableEntries = 4,  // entries of font tables (widths, encodings, maps)
  ImageScans = 5,    // pixels decoded, once for every scan of a JPEG image
  PagesDrawn = 6,    // pixels the renderer draws to judge text: pages, images, groups, masks
};

// The units a file of N bytes may take: kWorkPerFileByte for each byte, and
// never fewer than kWorkFloor.
inline constexpr uint64_t kWorkPerFileByte = 64;
inline constexpr uint64_t kWorkFloor = 67'108'864;
uint64_t work_meter_units(uint64_t file_size);

// WorkMeter: while alive, the calling thread's charges (and those of the
// workers run_parallel starts from it) go to this meter. A meter made under
// another is charged together with it: an inner job never gets more than its
// caller has left.
class WorkMeter {
 public:
  explicit WorkMeter(uint64_t units);
  ~WorkMeter();
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

  // charge adds |units| of |kind|; false once this meter (or one it was made
  // under) is spent, and from then on.
  bool charge(WorkKind kind, uint64_t units);
  bool spent() const;
  // used returns the units charged to this meter so far.
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // spent_on names the kind whose charge spent the meter.
  std::optional<WorkKind> spent_on() const;

 private:
  uint64_t limit_;
  std::atomic<uint64_t> used_{0};
  std::atomic<int> spent_on_{-1};
  WorkMeter* previous_;
};

// charge_work charges the calling thread's meter; true when it works under
// none.
bool charge_work(WorkKind kind, uint64_t units);
// work_meter_spent is true once the calling thread's meter is spent.
bool work_meter_spent();

// WorkCharge gathers many small charges and passes them on in strides, so
// that a reader's inner loop costs a counter; false once the meter is spent.
class WorkCharge {
 public:
  explicit WorkCharge(WorkKind kind) : kind_(kind) {}
  ~WorkCharge() { flush(); }
  WorkCharge(const WorkCharge&) = delete;
  WorkCharge& operator=(const WorkCharge&) = delete;
  bool add(uint64_t units = 1) {
    // A fresh stride looks first whether the meter is already spent.
    if (pending_ == 0 && work_meter_spent()) return false;
    pending_ += units;
    return pending_ < kStride || flush();
  }
  bool flush() {
    const uint64_t n = pending_;
    pending_ = 0;
    return n == 0 ? !work_meter_spent() : charge_work(kind_, n);
  }

 private:
  static constexpr uint64_t kStride = 4096;
  WorkKind kind_;
  uint64_t pending_ = 0;
};

// current_work_meter returns the meter the calling thread works under
// (nullptr for none); CarriedMeter makes a worker thread work under it.
WorkMeter* current_work_meter();
class CarriedMeter {
 public:
  explicit CarriedMeter(WorkMeter* meter);
  ~CarriedMeter();
  CarriedMeter(const CarriedMeter&) = delete;
  CarriedMeter& operator=(const CarriedMeter&) = delete;

 private:
  WorkMeter* previous_;
};

// work_stopped is true once the calling thread's deadline has passed or its
// meter is spent: what a reader asks before going on.
bool work_stopped();

// work_meter_refusal returns the clause (lower case, no full stop) saying
// what there was too much of in the file, e.g. "the file holds more glyphs of
// text than Veskar reads in a file of its size".
std::string work_meter_refusal(const WorkMeter& meter);

}  // namespace veskar
