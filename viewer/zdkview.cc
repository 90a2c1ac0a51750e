// For now the page's requests on the parts as they are: the inspection on the
// inspector and the writers, zdkpick and zdkmerge still run on arguments.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect/inspector.h"
#include "render/report_writer.h"
#include "viewer/decode_bench.h"
#include "zdkmerge/run_tool.h"
#include "zdkpick/zdkpick.h"

namespace {

using nlohmann::json;

char* answer(const json& value) {
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

struct Memory {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  std::string take() {
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
  }
};

const char* state_of(const zdk::inspect::TrackTally& tally, unsigned side, unsigned track,
                     bool together) {
  if (tally.records[side][track] == 0) return "missing";
  if (tally.damaged[side][track])
    return together && tally.recoverable(side, track) ? "recoverable" : "damaged";
  if (tally.records[side][track] == 1) return "present";
  if (tally.records[side][track] > 2) return "many";
  const auto& copies = tally.copies[side][track];
  return copies.size() == 2 && copies[0].same_as(copies[1]) ? "identical" : "differ";
}

json states(const zdk::inspect::TrackTally& tally, bool together) {
  const unsigned width = zdk::inspect::map_width(tally, 0);
  json sides = json::array();
  for (unsigned side = 0; side < 2; ++side) {
    json row = json::array();
    for (unsigned track = 0; track < width; ++track)
      row.push_back(state_of(tally, side, track, together));
    sides.push_back(row);
  }
  return sides;
}

json inspect(const json& request) {
  zdk::inspect::Buffers* buffers = new zdk::inspect::Buffers;
  std::vector<zdk::inspect::ImageReport> reports;
  zdk::inspect::TogetherBuilder together;
  for (const std::string path : request.at("paths")) {
    reports.push_back(zdk::inspect::inspect_image(
        path, *buffers, {.checksums = true, .count_records_behind = true}));
    together.add(reports.back());
  }
  delete buffers;
  Memory doc;
  auto writer = zdk::render::json_writer(doc.stream, {});
  json texts = json::array();
  json maps = json::array();
  for (const auto& report : reports) {
    writer->image(report);
    Memory text;
    zdk::render::text_writer(text.stream, {})->image(report);
    std::string block = text.take();
    block.pop_back();
    texts.push_back(block);
    maps.push_back(states(report.tally, false));
  }
  if (reports.size() >= 2) {
    writer->together(together.report());
    Memory text;
    zdk::render::text_writer(text.stream, {})->together(together.report());
    std::string block = text.take();
    block.pop_back();
    texts.push_back(block.substr(1));
    maps.push_back(states(together.report().tally, true));
  }
  writer->finish();
  return {{"report", json::parse(doc.take())}, {"texts", texts}, {"maps", maps}, {"status", 0}};
}

json run(std::vector<std::string> words, const std::string& destination) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Memory out, err;
  int status;
  if (words[0] == "zdkpick") {
    status =
        zdk::pick::run_pick(static_cast<int>(words.size()), argv.data(), out.stream, err.stream);
  } else {
    zdk::Console console;
    console.out = out.stream;
    console.err = err.stream;
    status = zdk::run_tool(static_cast<int>(words.size()), argv.data(), console);
  }
  json image = status == 0 ? json(destination) : json(nullptr);
  return {{"status", status}, {"out", out.take()}, {"err", err.take()}, {"image", image}};
}

json pick(const json& request) {
  std::vector<std::string> words{"zdkpick", "-f"};
  if (!request.at("side").is_null())
    words.push_back("--side=" + std::to_string(request.at("side").get<int>()));
  if (request.at("tracks") != "")
    words.push_back("--tracks=" + request.at("tracks").get<std::string>());
  if (request.at("prefer") != "last")
    words.push_back("--prefer=" + request.at("prefer").get<std::string>());
  if (request.at("order") != "read")
    words.push_back("--order=" + request.at("order").get<std::string>());
  if (request.at("all")) words.push_back("--all");
  if (request.at("drop_damaged")) words.push_back("--drop-damaged");
  if (request.at("pack")) words.push_back("--pack");
  words.push_back("--");
  for (const std::string s : request.at("sources")) words.push_back(s);
  words.push_back(request.at("destination"));
  return run(words, request.at("destination"));
}

json merge(const json& request) {
  std::vector<std::string> words{"zdkmerge", "-b"};
  for (const std::string s : request.at("sources")) words.push_back(s);
  words.push_back(request.at("destination"));
  return run(words, request.at("destination"));
}

template <typename Operation>
char* operate(const char* request, Operation operation) {
  try {
    return answer(operation(json::parse(request)));
  } catch (const std::exception& error) {
    return answer({{"failed", error.what()}});
  }
}

}  // namespace

extern "C" char* zdkview_inspect(const char* request) { return operate(request, inspect); }
extern "C" char* zdkview_pick(const char* request) { return operate(request, pick); }
extern "C" char* zdkview_merge(const char* request) { return operate(request, merge); }

extern "C" double zdkview_decode_rate(int shape) { return zdk::view::decode_rate(shape); }
