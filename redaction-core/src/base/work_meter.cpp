/*
 * Counts units of work against a limit and tells running code when to stop. The meter in force is
 * a thread-local pointer: a WorkMeter installs itself there and keeps the one before it as its
 * outer meter, while a CarriedMeter installs a meter that already exists. Both put the old pointer
 * back when destroyed, so they must end in reverse order on the thread that made them. With no
 * meter installed, charges succeed.
 */
#include "veskar/base/work_meter.hpp"

#include <algorithm>

#include "veskar/base/deadline.hpp"

namespace veskar {
namespace {

thread_local WorkMeter* t_meter = nullptr;

}  // namespace

uint64_t work_meter_units(uint64_t file_size) {
  // Dividing first catches a product that would wrap round to a small limit; such a size gets the
  // largest limit instead.
  if (file_size > UINT64_MAX / kWorkPerFileByte) return UINT64_MAX;
  return std::max(kWorkFloor, file_size * kWorkPerFileByte);
}

WorkMeter::WorkMeter(uint64_t units) : limit_(units), previous_(t_meter) { t_meter = this; }

WorkMeter::~WorkMeter() { t_meter = previous_; }

bool WorkMeter::charge(WorkKind kind, uint64_t units) {
  bool within = true;
  // The outer meter is charged first and whatever its answer, so nested work counts in both.
  if (previous_ != nullptr && !previous_->charge(kind, units)) within = false;
  const uint64_t before = used_.fetch_add(units, std::memory_order_relaxed);
  // The second test catches a sum that wrapped. With a limit of 10 and 8 used, a charge of 3 is
  // refused, yet its units stay counted.
  if (before + units > limit_ || before + units < before) within = false;
  if (!within) {
    int none = -1;
    // The exchange succeeds only while the value is still -1, so the first kind to fail is the one
    // reported.
    spent_on_.compare_exchange_strong(none, static_cast<int>(kind), std::memory_order_relaxed);
  }
  return within;
}

bool WorkMeter::spent() const {
  return spent_on_.load(std::memory_order_relaxed) >= 0 || (previous_ != nullptr && previous_->spent());
}

std::optional<WorkKind> WorkMeter::spent_on() const {
  const int kind = spent_on_.load(std::memory_order_relaxed);
  if (kind >= 0) return static_cast<WorkKind>(kind);
  return previous_ != nullptr ? previous_->spent_on() : std::nullopt;
}

bool charge_work(WorkKind kind, uint64_t units) { return t_meter == nullptr || t_meter->charge(kind, units); }

bool work_meter_spent() { return t_meter != nullptr && t_meter->spent(); }

WorkMeter* current_work_meter() { return t_meter; }

CarriedMeter::CarriedMeter(WorkMeter* meter) : previous_(t_meter) { t_meter = meter; }

CarriedMeter::~CarriedMeter() { t_meter = previous_; }

bool work_stopped() { return work_meter_spent() || work_deadline_passed(); }

std::string work_meter_refusal(const WorkMeter& meter) {
  const char* what = "content";
  switch (meter.spent_on().value_or(WorkKind::Values)) {
    case WorkKind::Objects:
      what = "objects, annotations and form fields";
      break;
    case WorkKind::Operations:
      what = "content operations";
      break;
    case WorkKind::Values:
      what = "numbers and other values";
      break;
    case WorkKind::Glyphs:
      what = "glyphs of text";
      break;
    case WorkKind::TableEntries:
      what = "font table entries";
      break;
    case WorkKind::ImageScans:
      what = "image data to decode (pixels times the scans of a JPEG image)";
      break;
    case WorkKind::PagesDrawn:
      what =
          "pages to draw (their pixels at the resolution their text needs, and the images, groups and masks they draw)";
      break;
  }
  return std::string("the file holds more ") + what + " than Veskar reads in a file of its size";
}

}  // namespace veskar
