// qpdf runs beside the calling thread that end with it: whatever the caller
// stops waiting for is killed and reaped, not waited out.
#pragma once

#include <functional>
#include <utility>

#include "veskar/base/parallel.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// BesideQpdf runs |task| as BesideTask does, handing it |qpdf| with a cancel
// of its own (with_own_cancel). When the object goes, as on a return of the
// caller's that no longer needs the result, that cancel fires first: a run
// still going is killed and reaped and a run not yet started never starts,
// so the thread is joined without waiting for qpdf. A result already taken
// is not touched.
template <class T>
class BesideQpdf {
 public:
  BesideQpdf(bool beside, const QpdfConfig& qpdf, std::function<T(const QpdfConfig&)> task)
      : config_(with_own_cancel(qpdf)), task_(beside, [this, task = std::move(task)] { return task(config_); }) {}
  ~BesideQpdf() { config_.cancel->fire(); }
  BesideQpdf(const BesideQpdf&) = delete;
  BesideQpdf& operator=(const BesideQpdf&) = delete;

  // get returns the task's result, waiting for it or running it first.
  T& get() { return task_.get(); }

 private:
  QpdfConfig config_;
  BesideTask<T> task_;
};

}  // namespace veskar
