#include "veskar/delivery/decrypt.hpp"

#include <string>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {

bool password_fits_one_line(std::string_view password) {
  return password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

Result<std::vector<uint8_t>> decrypt_pdf(const QpdfConfig& config, std::span<const uint8_t> input,
                                         SensitiveText password) {
  // Never cut to its first line: that would open the file with another
  // password than the one typed.
  if (!password_fits_one_line(password.view())) return fail(std::string(kPasswordLineRefusal));
  // A folder of predictable name in a shared directory could be planted in
  // advance; mkdtemp under the per-user directory cannot.
  auto dir = make_work_dir("veskar-decrypt-");
  if (!dir.ok()) return fail("temp dir: " + dir.error());
  const std::string staged = dir->file("in.pdf");
  if (auto written = write_new_private_file(staged, input); !written.ok())
    return fail("stage input: " + written.error());

  auto opened = qpdf_decrypt(config, staged, {reinterpret_cast<const uint8_t*>(password.data()), password.size()});
  if (!opened.ok()) return fail(engine_error_text(opened.error()));
  if (opened->wrong_password) return fail(std::string(kWrongPassword));
  return std::move(opened->bytes);
}

void add_decrypt_command(CommandRouter& router, std::function<QpdfConfig()> qpdf) {
  router.add(
      {"decrypt_pdf", CommandRuns::Main, [qpdf = std::move(qpdf)](const ArgReader& args) -> Result<CommandAnswer> {
         auto input = args.bytes("input");
         if (!input) return fail(input.error());
         auto given = args.text("password");
         if (!given) return fail(given.error());
         SensitiveText password(*given);
         secure_wipe(*given);
         auto opened =
             decrypt_pdf(qpdf(), {reinterpret_cast<const uint8_t*>(input->data()), input->size()}, std::move(password));
         if (!opened) return fail(opened.error());
         return CommandAnswer{RawBytes{std::string(opened->begin(), opened->end())}};
       }});
}

}  // namespace veskar
