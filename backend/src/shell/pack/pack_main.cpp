// corvane_pack: reads the application configuration and the page folder it names, and writes the
// C++ source of `build_app_context` with every page file as a Brotli stream, the script hash of
// "/app.js" and the PNG bundle icons.
//
//   corvane_pack --config backend/app.json --out app_context_data.cpp FILE...
//
// FILE are the page files, relative to the configured frontend folder; each becomes the key
// "/FILE". A listed file that is missing fails the build.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/pack/packed_app.h"
#include "shell/pack/script_hash.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::shell::pack;

namespace {

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": file is missing or unreadable");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Result<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& plain,
                                           BrotliEncoderMode mode) {
  // Sized for the worst case; the encoder overwrites size with the real length, and the buffer is
  // then cut to it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(),
                             plain.data(), &size, out.data()))
    return fail("BrotliEncoderCompress failed");
  out.resize(size);
  return out;
}

// The mode only tunes the encoder, so a file with another ending still decodes the same; it may
// just pack less well.
BrotliEncoderMode mode_for(const std::string& key) {
  if (key.ends_with(".woff2")) return BROTLI_MODE_FONT;
  for (const char* ext : {".html", ".js", ".css", ".txt"})
    if (key.ends_with(ext)) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

// A missing key and a value of another type fail alike, so a version given as the number 1 is
// refused.
Result<std::string> text_at(const nlohmann::json& config, const nlohmann::json::json_pointer& at) {
  if (!config.contains(at) || !config.at(at).is_string())
    return fail("configuration lacks the text " + at.to_string());
  return config.at(at).get<std::string>();
}

// Works in the order texts, version, page files, icons and returns at the first error, so a caller
// gets either a complete PackedApp or none.
Result<PackedApp> pack(const fs::path& config_path, const std::vector<std::string>& files) {
  auto raw = read_file(config_path);
  if (!raw) return fail(std::move(raw.error()));
  // With exceptions turned off, a syntax error gives a discarded value, which the next check
  // catches.
  nlohmann::json config = nlohmann::json::parse(raw->begin(), raw->end(), nullptr, false);
  if (config.is_discarded() || !config.is_object())
    return fail(config_path.string() + " is not a JSON object");

  using ptr = nlohmann::json::json_pointer;
  PackedApp app;
  // Pairs a JSON pointer with the member it fills. The loop below makes every entry required; the
  // optional settings are read separately after it.
  struct Field {
    const char* at;
    std::string* into;
  } fields[] = {
      {"/productName", &app.product_name},  {"/version", &app.version},
      {"/identifier", &app.identifier},     {"/app/security/csp", &app.csp},
      {"/package/name", &app.package_name}, {"/package/description", &app.description},
  };
  for (auto& f : fields) {
    auto v = text_at(config, ptr(f.at));
    if (!v) return fail(std::move(v.error()));
    *f.into = std::move(*v);
  }
  // Runs after the table loop because it splits the version text that the loop has just stored.
  if (auto v = parse_version(app.version, app.major, app.minor, app.patch); !v)
    return fail(std::move(v.error()));
  // The authors are optional, and entries that are not texts are passed over without an error.
  if (config.contains(ptr("/package/authors")))
    for (const auto& a : config.at(ptr("/package/authors")))
      if (a.is_string()) app.authors.push_back(a.get<std::string>());
  // An absent key keeps the default of true. Only the JSON value false switches it off; null or a
  // text leaves it on.
  if (config.contains(ptr("/app/withGlobalShell")))
    app.global_shell_object = config.at(ptr("/app/withGlobalShell")) != false;

  // The page folder and the icons are found relative to the configuration file, not the working
  // folder: with "backend/app.json" and "../web" the pages come from "backend/../web".
  const fs::path base = config_path.parent_path();
  auto dist = text_at(config, ptr("/build/frontendDist"));
  if (!dist) return fail(std::move(dist.error()));
  const fs::path page_dir = base / *dist;

  // All missing names are collected before failing, so one run reports the whole list, such as
  // "a.js, b.css".
  std::vector<std::string> missing;
  for (const auto& f : files)
    if (!fs::is_regular_file(page_dir / f)) missing.push_back(f);
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    return fail("page files missing in " + fs::weakly_canonical(page_dir).string() + ": " + list);
  }
  for (const auto& f : files) {
    auto plain = read_file(page_dir / f);
    if (!plain) return fail(std::move(plain.error()));
    std::string key = "/" + f;
    // Hashed from the plain bytes, since the policy hash applies to the script after
    // decompression, not to the Brotli stream stored below.
    if (key == "/app.js")
      app.script_hashes.push_back(csp_script_hash(
          std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size())));
    auto packed = compress(*plain, mode_for(key));
    if (!packed) return fail(std::move(packed.error()).context(key));
    app.assets.push_back({std::move(key), std::move(*packed)});
  }

  // The PNG icons are the window's; the .ico is the Windows executable's icon resource.
  if (config.contains(ptr("/bundle/icon")))
    for (const auto& i : config.at(ptr("/bundle/icon"))) {
      if (!i.is_string()) return fail("bundle icons must be texts");
      std::string name = i.get<std::string>();
      // The ending is compared with its case, so "icon.PNG" is passed over like an .ico.
      if (!name.ends_with(".png")) continue;
      auto png = read_file(base / name);
      if (!png) return fail(std::move(png.error()).context("bundle icon " + name));
      auto size = png_square_size(*png);
      if (!size) return fail(std::move(size.error()).context("bundle icon " + name));
      app.icons.push_back({*size, std::move(*png)});
    }
  // The listed order in the configuration does not matter; this sort establishes the
  // smallest-first order of the icons field.
  std::sort(app.icons.begin(), app.icons.end(),
            [](const auto& a, const auto& b) { return a.size < b.size; });
  return app;
}

// Leaves an unchanged output alone, so the generated source is not compiled again.
Result<void> write_if_changed(const fs::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == text) return {};
    }
  }
  // The text goes to a neighbour file first and is renamed over the target, so a failed write
  // leaves the old source intact. Being in the same folder keeps the rename within one file
  // system.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings a full disk to light, which the destructor would swallow. The enclosing
    // block closes the file before the rename.
    if (!out.flush()) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot replace " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  fs::path config, out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that comes last, without a value, fails this test and lands among the page files;
    // "--out" alone at the end therefore leaves out empty and leads to the usage text.
    if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  if (config.empty() || out.empty()) {
    std::fprintf(stderr, "usage: corvane_pack --config APP_JSON --out SOURCE FILE...\n");
    // Exit code 2 means wrong arguments, 1 means that packing or writing failed.
    return 2;
  }
  auto app = pack(config, files);
  if (!app) {
    std::fprintf(stderr, "corvane_pack: %s\n", app.error().to_string().c_str());
    return 1;
  }
  if (auto w = write_if_changed(out, write_context_source(*app)); !w) {
    std::fprintf(stderr, "corvane_pack: %s\n", w.error().to_string().c_str());
    return 1;
  }
  return 0;
}
