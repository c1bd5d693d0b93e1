#include "veskar/shell/help_pages.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "veskar/base/private_fs.hpp"

namespace veskar {

namespace {

// The pages a build ships, by the name the page asks for: nothing else can be asked for.
struct HelpAsset {
  std::string_view page;
  std::string_view asset;
};
constexpr HelpAsset kHelpAssets[] = {{"help", "/help/help.html"}, {"security", "/help/security.html"}};

Status show_in_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("failed to open " + uri + ": " + why);
  }
  return {};
}

}  // namespace

Result<std::string> write_help_page(const AssetTable& assets, std::string_view page, const std::string& folder) {
  const auto asked = std::find_if(std::begin(kHelpAssets), std::end(kHelpAssets),
                                  [&](const HelpAsset& known) { return known.page == page; });
  if (asked == std::end(kHelpAssets)) return fail("unknown help page " + std::string(page));
  // The pages link to each other by name: each is written with the other, so
  // a link followed in the browser finds this build's page, never an older
  // copy or none.
  for (const HelpAsset& known : kHelpAssets) {
    if (!assets.read(known.asset)) return fail("this build has no " + std::string(known.page) + " page");
  }
  for (const HelpAsset& known : kHelpAssets) {
    std::optional<std::string> text = assets.read(known.asset);
    std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(text->data()), text->size()};
    const std::string path = folder + "/" + std::string(known.page) + ".html";
    if (Status written = replace_private_file(path, bytes); !written) return fail(written.error());
  }
  return folder + "/" + std::string(page) + ".html";
}

Guarded<std::optional<std::string>>& help_pages_dir() {
  static Guarded<std::optional<std::string>> dir;
  return dir;
}

HelpPages system_help_pages() {
  HelpPages pages;
  pages.assets = &embedded_web_assets();
  pages.folder = []() -> Result<std::string> {
    Result<std::string> temp = per_user_temp_dir();
    if (!temp) return fail(temp.error());
    return *temp + "/help";
  };
  pages.show = show_in_default_handler;
  return pages;
}

void add_help_commands(CommandRouter& router, HelpPages pages) {
  router.add(
      {"open_help_page", CommandRuns::Main, [pages = std::move(pages)](const ArgReader& args) -> Result<CommandAnswer> {
         Result<std::string> page = args.text("page");
         if (!page) return fail(page.error());
         Result<std::string> folder = pages.folder();
         if (!folder) return fail(folder.error());
         Result<std::string> path = write_help_page(*pages.assets, *page, *folder);
         // Recorded also after a partial write: whatever is there goes at exit.
         help_pages_dir().with([&](std::optional<std::string>& dir) { dir = *folder; });
         if (!path) return fail(path.error());
         GError* error = nullptr;
         gchar* uri = g_filename_to_uri(path->c_str(), nullptr, &error);
         if (uri == nullptr) {
           std::string why = error->message;
           g_clear_error(&error);
           return fail("cannot show " + *path + ": " + why);
         }
         std::string shown(uri);
         g_free(uri);
         if (Status opened = pages.show(shown); !opened) return fail(opened.error());
         return CommandAnswer{OrderedJson()};
       }});
}

}  // namespace veskar
