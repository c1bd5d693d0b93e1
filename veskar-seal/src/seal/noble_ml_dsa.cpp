/*
 * Verifies ML-DSA-87 signatures by evaluating an embedded script in JavaScriptCore and calling the
 * global function it defines. Each verify call creates its own context, loads the bundle, copies
 * the four inputs into Uint8Arrays and accepts nothing but a boolean result. No engine state is
 * kept between calls, at the price of evaluating the whole bundle each time.
 */
#include "seal/noble_ml_dsa.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <cstring>

namespace veskar::noble_ml_dsa {

// The bundle, generated at build time from node_modules
// (ml_dsa_verify_bundle.cpp): UTF-8 text ending in one NUL byte.
extern const unsigned char kBundle[];

namespace {

constexpr size_t kPublicKeyBytes = 2592;
constexpr size_t kSignatureBytes = 4627;

// Context owns one global JavaScript context.
class Context {
 public:
  // Creation failure is not reported here; verify tests get() for null.
  Context() : ctx_(JSGlobalContextCreate(nullptr)) {}
  ~Context() {
    if (ctx_ != nullptr) JSGlobalContextRelease(ctx_);
  }
  // A copy would release the same context twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  JSGlobalContextRef get() const { return ctx_; }

 private:
  JSGlobalContextRef ctx_;
};

// String owns one JavaScript string.
class String {
 public:
  explicit String(const char* utf8) : s_(JSStringCreateWithUTF8CString(utf8)) {}
  ~String() {
    if (s_ != nullptr) JSStringRelease(s_);
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  JSStringRef get() const { return s_; }

 private:
  JSStringRef s_;
};

// make_bytes copies |data| into a new Uint8Array; nullptr on failure.
JSObjectRef make_bytes(JSContextRef ctx, std::span<const uint8_t> data) {
  JSValueRef exception = nullptr;
  JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, data.size(), &exception);
  if (array == nullptr || exception != nullptr) return nullptr;
  // An empty array may have no storage to point to, and treating that null as a failure would
  // refuse an empty message or context.
  if (!data.empty()) {
    void* bytes = JSObjectGetTypedArrayBytesPtr(ctx, array, &exception);
    if (bytes == nullptr || exception != nullptr) return nullptr;
    std::memcpy(bytes, data.data(), data.size());
  }
  return array;
}

}  // namespace

bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context) {
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes || context.size() > 255) return false;
  Context js;
  JSGlobalContextRef ctx = js.get();
  if (ctx == nullptr) return false;

  JSValueRef exception = nullptr;
  {
    // The scope releases the source string as soon as the script has been evaluated.
    String source(reinterpret_cast<const char*>(kBundle));
    JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
    if (exception != nullptr) return false;
  }
  String name("veskarMlDsa87Verify");
  JSValueRef fn_value = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), &exception);
  // A missing global reads as undefined, which is not an object and so ends here.
  if (exception != nullptr || fn_value == nullptr || !JSValueIsObject(ctx, fn_value)) return false;
  JSObjectRef fn = JSValueToObject(ctx, fn_value, &exception);
  if (exception != nullptr || fn == nullptr || !JSObjectIsFunction(ctx, fn)) return false;

  // The order must match the parameters of the bundled function.
  JSValueRef args[4] = {make_bytes(ctx, public_key), make_bytes(ctx, signature), make_bytes(ctx, message),
                        make_bytes(ctx, context)};
  for (JSValueRef a : args)
    if (a == nullptr) return false;
  JSValueRef result = JSObjectCallAsFunction(ctx, fn, nullptr, 4, args, &exception);
  // A merely truthy result, such as 1 or an object, does not count as a valid signature.
  if (exception != nullptr || result == nullptr || !JSValueIsBoolean(ctx, result)) return false;
  return JSValueToBoolean(ctx, result);
}

}  // namespace veskar::noble_ml_dsa
