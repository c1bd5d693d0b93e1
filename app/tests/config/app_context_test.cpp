/*
 * Checks the application's start-up context: its package and window values, its content policy,
 * its asset table, and the helper that builds it on a separate thread. The first tests call the
 * builders directly, once with the embedded assets and once with a table lacking the start page.
 * The thread tests hand the helper a builder function, which either records facts about its own
 * thread and then builds normally, returns a failure, or throws. Those facts pass through one
 * file-level struct that the test clears before the run and reads after the helper returns.
 */
#include "veskar/config/app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace veskar {
namespace {

TEST(AppContext, ThePackageAndItsOneWindow) {
  auto context = build_app_context();
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->package.product_name, "Veskar");
  EXPECT_EQ(context->package.version, "5.0.1");
  EXPECT_EQ(context->package.identifier, "app.veskar");
  EXPECT_EQ(context->package.description, "Local-only desktop PDF editor with verifiable redaction.");
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.start_page, "index.html");
  EXPECT_EQ(context->window.title, "Veskar");
  EXPECT_EQ(context->window.width, 1200);
  EXPECT_EQ(context->window.height, 820);
  EXPECT_EQ(context->window.min_width, 720);
  EXPECT_EQ(context->window.min_height, 540);
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // Pointers are compared, so the context must refer to the embedded table itself and not to an
  // equal copy. The next line dereferences it, hence ASSERT.
  ASSERT_EQ(context->assets, &embedded_web_assets());
  EXPECT_NE(context->assets->find("/index.html"), nullptr);
}

TEST(AppContext, AnInterfaceWithoutItsStartPageIsRefused) {
  static constexpr AssetEntry kOnlyScript[] = {{"/assets/index.js", 0, 0, 0}};
  const AssetTable no_start(nullptr, kOnlyScript);
  auto context = build_app_context_from(no_start);
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error(), "the embedded web assets have no start page \"/index.html\"");
}

struct BuilderThread {
  bool ran = false;
  // Starts as true so that a builder that never ran cannot meet the later expectation of false.
  bool on_main_thread = true;
  size_t stack_size = 0;
};
// The builder takes no arguments, so it leaves its observations here.
BuilderThread builder_thread;

Result<AppContext> observing_builder() {
  builder_thread.ran = true;
  // On Linux the main thread's id equals the process id, so the two match on that thread alone.
  builder_thread.on_main_thread = ::syscall(SYS_gettid) == ::getpid();
  pthread_attr_t attr;
  // If the attributes cannot be read, stack_size stays 0 and the size check fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &builder_thread.stack_size);
    pthread_attr_destroy(&attr);
  }
  return build_app_context();
}

TEST(AppContext, IsBuiltOnAThreadOfItsOwnWithAn8MiBStack) {
  builder_thread = {};
  auto context = build_app_context_on_own_thread(&observing_builder);
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_TRUE(builder_thread.ran);
  EXPECT_FALSE(builder_thread.on_main_thread);
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(builder_thread.stack_size, 8388608u);
  EXPECT_EQ(context->window.title, "Veskar");
}

TEST(AppContext, ABuilderFailureOrExceptionComesBackAsTheFailure) {
  auto failed = build_app_context_on_own_thread([]() -> Result<AppContext> { return fail("no table"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no table");
  // An exception that escaped a thread's function would end the process, so the helper has to
  // catch it on that thread and hand its text back as the error.
  auto thrown = build_app_context_on_own_thread([]() -> Result<AppContext> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "boom");
}

}  // namespace
}  // namespace veskar
