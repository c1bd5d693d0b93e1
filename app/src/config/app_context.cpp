/*
 * Builds the AppContext from fixed settings and a table of web assets, refusing a table that lacks
 * the start page. build_app_context_on_own_thread runs a given builder on a thread with its own
 * stack size, waits for it and hands back what it produced.
 */
#include "veskar/config/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace veskar {

// The context keeps a pointer to |assets|, so the table must outlive it.
Result<AppContext> build_app_context_from(const AssetTable& assets) {
  AppContext context{
      .package = {.product_name = "Veskar",
                  .version = kProgramVersion,
                  .identifier = "app.veskar",
                  .description = "Local-only desktop PDF editor with verifiable redaction."},
      .window = {.label = "main",
                 .start_page = "index.html",
                 .title = "Veskar",
                 .width = 1200,
                 .height = 820,
                 .min_width = 720,
                 .min_height = 540},
      .content_security_policy = kReleaseContentSecurityPolicy,
      .assets = &assets,
  };
  // Assets are looked up with a leading slash: "index.html" becomes "/index.html".
  std::string start = "/" + std::string(context.window.start_page);
  if (assets.find(start) == nullptr) return fail("the embedded web assets have no start page \"" + start + "\"");
  return context;
}

Result<AppContext> build_app_context() { return build_app_context_from(embedded_web_assets()); }

namespace {

// Sits on the starting function's stack; |result| is empty until the thread fills it.
struct BuildCall {
  AppContextBuilder builder;
  std::optional<Result<AppContext>> result;
};

void* build_on_thread(void* arg) {
  auto* call = static_cast<BuildCall*>(arg);
  // An exception that left a thread's start function would end the program, so it becomes a failed
  // Result here.
  try {
    call->result.emplace(call->builder());
  } catch (const std::exception& e) {
    call->result.emplace(fail(std::string(e.what())));
  } catch (...) {
    call->result.emplace(fail("an unknown exception"));
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context_on_own_thread(AppContextBuilder builder) {
  BuildCall call{builder, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread{};
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kConfigThreadStackSize) == 0 &&
              pthread_create(&thread, &attr, &build_on_thread, &call) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  // The join must come before |result| is read and before |call| goes out of scope.
  pthread_join(thread, nullptr);
  return std::move(*call.result);
}

}  // namespace veskar
