#include "spool.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <upwrap/upload_header.h>
#include "extract.h"
#include "json.h"
#include "platform.h"
#include "shown.h"
#include "spool_layer.h"

using namespace upwrap;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whether name matches the glob: * any run of characters, ? any one.
bool glob_matches(std::string_view glob, std::string_view name) {
  std::size_t g = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == name[n])) {
      ++g;
      ++n;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = n;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*')
    ++g;
  return g == glob.size();
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void tell_error(const std::string& line) {
  std::fflush(stdout);
  std::fputs(("kvt-spool: " + shown(line) + "\n").c_str(), stderr);
}

std::string under(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The spool's own folders and files.
struct spool_paths {
  std::string incoming, tmp, work, lock;
};

spool_paths paths_of(const std::string& spool) {
  return {under(spool, "incoming"), under(spool, "tmp"), under(spool, "work"),
          under(spool, ".lock")};
}

// One arrival being judged: where it came from, where it stands now.
struct claimed {
  std::string id;    // unique to this arrival, in work/'s name and the log
  std::string name;  // as it arrived in incoming/
  std::string path;  // in work/
};

// A work/ name is the arrival's id, a dot, and the name it arrived by.
std::optional<claimed> claimed_of(const std::string& work, const std::string& entry) {
  const std::size_t dot = entry.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == entry.size()) return std::nullopt;
  return claimed{entry.substr(0, dot), entry.substr(dot + 1), under(work, entry)};
}

// The time as UTC: 2027-01-02T22:44:00Z, or compact 20270102T224400Z.
std::string utc_text(std::time_t seconds, bool compact) {
  const utc_time t = utc_time_of(static_cast<std::uint32_t>(seconds));
  char text[32];
  std::snprintf(text, sizeof text,
                compact ? "%04d%02d%02dT%02d%02d%02dZ" : "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string new_id() {
  static unsigned serial = 0;
  return utc_text(std::time(nullptr), true) + "-" + std::to_string(process_number()) + "-" +
         std::to_string(++serial);
}

// What the pass must not go on from: its own failure.
struct own_failure {
  std::string why;
};

// The first name in folder, from wanted on (wanted, then NAME-2.EXT, ...),
// at which the file is placed: one that nothing stands at, or that holds
// this file already (same identity, or for a copy the same bytes).
struct placed_name {
  std::string path;
  bool already = false;
};

// Whether the file at b holds exactly what the file at a holds.
bool same_bytes(const std::string& a, const std::string& b) {
  const opened_arrival one = open_arrival(a);
  return one.stream && holds_stream_bytes(b, one.stream.get(), one.state.size);
}

// Places the file at from under folder/wanted by a link (so it keeps its
// identity, and a rerun knows its own link), or, across file systems, by a
// copy made durable and compared first. Never over anything.
placed_name place_file(const std::string& from, const std::string& folder,
                       const std::string& wanted, const std::string& id) {
  const arrival_look source = look_without_following(from);
  for (int n = 1; n < 10000; ++n) {
    const std::string target = under(folder, n == 1 ? wanted : numbered_name(wanted, n));
    const arrival_look there = look_without_following(target);
    if (there.kind == ARRIVAL_FILE &&
        ((there.state.device == source.state.device && there.state.number == source.state.number) ||
         (there.state.device != source.state.device && same_bytes(from, target)))) {
      if (!sync_folder_of(target)) throw own_failure{target + ": " + last_error_text()};
      return {target, true};
    }
    if (there.kind != ARRIVAL_GONE) continue;
    renamed linked = link_without_replacing(from, target);
    if (!linked.done && !linked.exists) {
      // Another file system: a copy, durable and checked, named by a link.
      const std::string temporary = under(folder, "." + wanted + ".kvt-part-" + id);
      std::remove(temporary.c_str());
      new_file made = create_new_file(temporary);
      if (!made.stream) throw own_failure{temporary + ": " + made.reason};
      opened_arrival in = open_arrival(from);
      if (!in.stream) throw own_failure{from + ": " + in.reason};
      static char block[65536];
      std::size_t got = 0;
      while ((got = std::fread(block, 1, sizeof block, in.stream.get())) > 0)
        if (std::fwrite(block, 1, got, made.stream.get()) != got) break;
      const bool written = !std::ferror(in.stream.get()) && sync_stream(made.stream.get());
      const std::string why = last_error_text();
      made.stream.reset();
      if (!written || !same_bytes(from, temporary)) {
        std::remove(temporary.c_str());
        throw own_failure{target + ": " + (written ? "the copy differs" : why)};
      }
      linked = link_without_replacing(temporary, target);
      std::remove(temporary.c_str());
    }
    if (linked.exists) continue;
    if (!linked.done) throw own_failure{target + ": " + linked.reason};
    if (!sync_folder_of(target)) throw own_failure{target + ": " + last_error_text()};
    return {target, false};
  }
  throw own_failure{under(folder, wanted) + ": no free name"};
}

// Writes text, durable, to folder/name, never over anything; a name that
// holds exactly that text already counts as written.
void place_text(const std::string& text, const std::string& target, const std::string& id) {
  const std::string temporary = target + ".kvt-part-" + id;
  std::remove(temporary.c_str());
  new_file made = create_new_file(temporary);
  if (!made.stream) throw own_failure{temporary + ": " + made.reason};
  const bool written = std::fwrite(text.data(), 1, text.size(), made.stream.get()) == text.size() &&
                       sync_stream(made.stream.get());
  const std::string why = last_error_text();
  made.stream.reset();
  if (!written) {
    std::remove(temporary.c_str());
    throw own_failure{target + ": " + why};
  }
  const renamed linked = link_without_replacing(temporary, target);
  const bool same = linked.exists && same_bytes(temporary, target);
  std::remove(temporary.c_str());
  if (!linked.done && !same)
    throw own_failure{target + ": " +
                      (linked.exists ? "another file stands there" : linked.reason)};
  if (!sync_folder_of(target)) throw own_failure{target + ": " + last_error_text()};
}

// The last whole line of the log, for a rerun to know whether its record
// is there already.
std::string last_log_line(std::FILE* log) {
  if (std::fseek(log, 0, SEEK_END) != 0) return {};
  const long end = std::ftell(log);
  const long from = end > 65536 ? end - 65536 : 0;
  std::fseek(log, from, SEEK_SET);
  std::string tail(static_cast<std::size_t>(end - from), '\0');
  tail.resize(std::fread(tail.data(), 1, tail.size(), log));
  if (tail.empty() || tail.back() != '\n') return {};
  tail.pop_back();
  const std::size_t start = tail.rfind('\n');
  return start == std::string::npos ? tail : tail.substr(start + 1);
}

// Appends the record and makes it durable: the arrival's commit point. A
// torn last line (a crash while it was written) is ended first, so that no
// record is glued to it; a record of this id that stands last already is
// not written again.
void append_record(const std::string& log_name, const std::string& record, const std::string& id) {
  file_ptr log(std::fopen(log_name.c_str(), "a+b"));
  if (!log) throw own_failure{log_name + ": " + last_error_text()};
  if (last_log_line(log.get()).find("\"id\":\"" + id + "\"") != std::string::npos) return;
  std::fseek(log.get(), 0, SEEK_END);
  std::string text;
  if (std::ftell(log.get()) > 0) {
    std::fseek(log.get(), -1, SEEK_END);
    if (std::fgetc(log.get()) != '\n') text = "\n";
    std::fseek(log.get(), 0, SEEK_END);
  }
  text += record + "\n";
  if (std::fwrite(text.data(), 1, text.size(), log.get()) != text.size() || !sync_stream(log.get()))
    throw own_failure{log_name + ": " + last_error_text()};
}

// The leftovers of a pass that ended before it finished this arrival: its
// temporary files, which carry its id. A stranger's files never do.
void sweep_leftovers(const std::vector<std::string>& folders, const std::string& id) {
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::vector<std::string> names;
    std::string why;
    if (!names_in_folder(folder, names, why)) continue;
    for (const std::string& name : names)
      if (name.find(".kvt-part-" + id) != std::string::npos)
        std::remove(under(folder, name).c_str());
  }
}

bool all_computed_zero(const check_report& report) {
  for (const std::uint16_t id :
       {ITEM_FILE_SIZE, ITEM_BODY_CHECKSUM, ITEM_HEADER_CHECKSUM, ITEM_BODY_OFFSET}) {
    const std::optional<typed_value> value = first_value(report, id);
    if (!value || value->number != 0) return false;
  }
  return true;
}

struct pass_state {
  const spool_settings& settings;
  spool_paths paths;
  // Files waiting: the state seen last, since when it held still, first seen.
  struct waiting {
    arrival_state state;
    double quiet_since = 0;
    double first_seen = 0;
    std::string why;
    bool writer = false;  // a writer was seen at the last look
  };
  std::map<std::string, waiting> waiting_files;
  std::set<std::string> told;  // entries left alone, said once
};

// The fallback body name where the header makes none that is safe.
std::string body_name_of(const check_report& header, const std::string& id) {
  const std::string safe = header.user_filename ? safe_file_name(*header.user_filename) : "";
  return safe.empty() ? id + ".body" : safe;
}

// Judges a claimed file and places what it gives, then logs it and lets it
// go. Throws own_failure where the spool's own step fails: the file stays
// in work/ for the next pass.
void judge_claimed(pass_state& pass, const claimed& file, const std::string& waited_out = {}) {
  const spool_settings& s = pass.settings;
  sweep_leftovers({s.accepted, s.rejected, s.keep}, file.id);
  opened_arrival opened = open_arrival(file.path);
  if (!opened.stream) throw own_failure{file.path + ": " + opened.reason};
  extraction body;
  body.distinct = true;
  body.tag = "-" + file.id;
  const body_target target = [&](const check_report& header) -> std::FILE* {
    return start_extraction(body, under(s.accepted, body_name_of(header, file.id)))
               ? body.stream.get()
               : nullptr;
  };
  check_report report = check_upload(opened.stream.get(), true, target);
  opened.stream.reset();
  const int code = verdict_of(report);
  extraction_outcome outcome;
  std::string placed;
  std::string kept;
  if (code == CHECK_ACCEPTED) {
    if (!body.stream && body.failure.empty()) body.failure = "the body could not be written out";
    if (!body.stream || !finish_extraction(body, report, report.body_write_error))
      throw own_failure{body.failure};
    outcome = {true, true, body.already, body.target, {}};
    placed = body.target;
    if (!s.keep.empty()) kept = place_file(file.path, s.keep, file.name, file.id).path;
  } else {
    if (body.stream) abandon_extraction(body);
    if (!waited_out.empty()) report.faults.push_back({CHECK_UNREADABLE, waited_out, {}});
    placed = place_file(file.path, s.rejected, file.name, file.id).path;
    place_text(json_line(file.name, report, code, outcome) + "\n", placed + ".why", file.id);
  }
  if (!s.log.empty()) {
    std::string record = json_line(file.name, report, code, outcome);
    record.pop_back();
    record += ",\"id\":" + json_string(file.id) +
              ",\"received\":" + json_string(utc_text(std::time(nullptr), false)) +
              ",\"outcome\":\"" + (code == CHECK_ACCEPTED ? "accepted" : "rejected") +
              "\",\"placed\":" + json_string(placed);
    if (!kept.empty()) record += ",\"kept\":" + json_string(kept);
    record += "}";
    append_record(s.log, record, file.id);
  }
  // The commit point is behind: the file is let go.
  if (std::remove(file.path.c_str()) != 0 && errno != ENOENT)
    throw own_failure{file.path + ": " + last_error_text()};
  sync_folder_of(file.path);
  if (code == CHECK_ACCEPTED) {
    if (!s.quiet)
      say("kvt-spool: " + shown(file.name) + ": accepted, body " +
          (body.already ? "already written to " : "written to ") + shown(placed) + "\n");
  } else {
    say("kvt-spool: " + shown(file.name) + ": rejected, error code " + std::to_string(code) +
        (report.faults.empty() ? "" : ": " + shown(report.faults.front().text)) + "; kept as " +
        shown(placed) + "\n");
  }
}

// Claims an arrival by renaming it into work/, and judges it.
void claim_and_judge(pass_state& pass, const std::string& name,
                     const std::string& waited_out = {}) {
  claimed file{new_id(), name, {}};
  file.path = under(pass.paths.work, file.id + "." + name);
  const renamed moved = move_without_replacing(under(pass.paths.incoming, name), file.path);
  if (!moved.done) {
    // Gone meanwhile (another program took it): nothing of ours to do.
    if (look_without_following(under(pass.paths.incoming, name)).kind == ARRIVAL_GONE) return;
    throw own_failure{under(pass.paths.incoming, name) + ": " + moved.reason};
  }
  sync_folder_of(file.path);
  pass.waiting_files.erase(name);
  judge_claimed(pass, file, waited_out);
}

const char* left_alone_because(arrival_kind kind) {
  switch (kind) {
    case ARRIVAL_LINK:
      return "it is a symbolic link";
    case ARRIVAL_FOLDER:
      return "it is a folder";
    default:
      return "it is not a regular file";
  }
}

// What one look at an arrival found.
enum look_outcome { LOOK_JUDGED, LOOK_WAITING, LOOK_NONE };

// Looks at one arrival: judges it when it is whole, else notes it as
// waiting, with why.
look_outcome look_at_arrival(pass_state& pass, const std::string& name, bool judge) {
  const spool_settings& s = pass.settings;
  const std::string path = under(pass.paths.incoming, name);
  const arrival_look look = look_without_following(path);
  if (look.kind == ARRIVAL_GONE) {
    pass.waiting_files.erase(name);
    return LOOK_NONE;
  }
  if (look.kind != ARRIVAL_FILE) {
    if (pass.told.insert(name).second)
      tell_error(path + ": left alone: " + left_alone_because(look.kind));
    return LOOK_NONE;
  }
  opened_arrival opened = open_arrival(path);
  if (!opened.stream) return LOOK_NONE;
  const input_watch watch = watch_for_writers(opened.stream.get());
  const check_report report = check_upload(opened.stream.get(), true);
  const bool writer_came = end_watch(opened.stream.get(), watch);
  const arrival_state state = state_of(opened.stream.get());
  opened.stream.reset();
  const readiness ready = readiness_of(report);
  const double now = now_seconds();
  if (watch == WATCH_LEASE && !writer_came && ready != MAY_GROW && state == opened.state) {
    if (judge) claim_and_judge(pass, name);
    return LOOK_JUDGED;
  }
  auto found = pass.waiting_files.find(name);
  const double changed = static_cast<double>(std::max(state.modified, state.changed)) / 1e9;
  if (found == pass.waiting_files.end()) {
    found = pass.waiting_files
                .emplace(name, pass_state::waiting{state, std::min(changed, now), now, {}, false})
                .first;
  } else if (!(found->second.state == state)) {
    // Changed since the last look: quiet from the change its times tell,
    // where they are not ahead of this clock.
    found->second.state = state;
    found->second.quiet_since = std::min(changed, now);
  }
  pass_state::waiting& w = found->second;
  const bool writer = watch == WATCH_WRITERS || writer_came;
  if (writer) w.quiet_since = now;
  w.writer = writer;
  w.why = writer ? "a program holds it open for writing"
          : ready == MAY_GROW
              ? (report.faults.empty() ? std::string("it is still arriving")
                                       : "it may still be arriving: " + report.faults.front().text)
              : "no lease can be had on it, so it must hold still first";
  const double waited = now - std::min(w.first_seen, static_cast<double>(state.modified) / 1e9);
  if (judge && waited >= s.give_up) {
    claim_and_judge(pass, name,
                    "still waiting after " + std::to_string(static_cast<long>(s.give_up / 3600)) +
                        " hours: " + w.why);
    return LOOK_JUDGED;
  }
  if (judge && !writer && now - w.quiet_since >= s.settle) {
    claim_and_judge(pass, name);
    return LOOK_JUDGED;
  }
  return LOOK_WAITING;
}

// Finishes what an earlier pass left in work/.
void finish_work(pass_state& pass) {
  std::vector<std::string> names;
  std::string why;
  if (!names_in_folder(pass.paths.work, names, why))
    throw own_failure{pass.paths.work + ": " + why};
  for (const std::string& entry : names) {
    const std::optional<claimed> file = claimed_of(pass.paths.work, entry);
    if (!file || look_without_following(file->path).kind != ARRIVAL_FILE) continue;
    hold_termination_signals();
    try {
      judge_claimed(pass, *file);
    } catch (...) {
      release_termination_signals();
      throw;
    }
    release_termination_signals();
  }
}

// Looks at every arrival once; true when some still wait.
bool look_at_incoming(pass_state& pass) {
  std::vector<std::string> names;
  std::string why;
  if (!names_in_folder(pass.paths.incoming, names, why))
    throw own_failure{pass.paths.incoming + ": " + why};
  bool any_waiting = false;
  for (const std::string& name : names) {
    if (stop_asked()) break;
    if (is_ignored(name, pass.settings.ignore)) continue;
    hold_termination_signals();
    look_outcome outcome = LOOK_NONE;
    try {
      outcome = look_at_arrival(pass, name, true);
    } catch (...) {
      release_termination_signals();
      throw;
    }
    release_termination_signals();
    any_waiting = any_waiting || outcome == LOOK_WAITING;
  }
  return any_waiting;
}

// Why the spool cannot be used, or empty.
std::string unusable(const spool_settings& s, const spool_paths& p) {
  for (const std::string& folder :
       {s.spool, p.incoming, p.tmp, p.work, s.accepted, s.rejected, s.keep}) {
    if (folder.empty()) continue;
    const arrival_look look = look_without_following(folder);
    const arrival_look followed =
        look.kind == ARRIVAL_LINK ? look_without_following(folder + "/.") : look;
    if (followed.kind != ARRIVAL_FOLDER) return folder + ": no such folder";
    if (!folder_is_writable(folder)) return folder + ": the folder cannot be written";
  }
  if (!on_one_file_system(p.incoming, p.work))
    return p.incoming + " and " + p.work + " lie on different file systems";
  return {};
}

void print_status(pass_state& pass) {
  std::vector<std::string> names;
  std::string why;
  if (names_in_folder(pass.paths.work, names, why))
    for (const std::string& entry : names)
      if (const std::optional<claimed> file = claimed_of(pass.paths.work, entry))
        say(pass.settings.json
                ? "{\"file\":" + json_string(file->name) +
                      ",\"state\":\"claimed\",\"why\":\"an earlier pass ended before it was "
                      "placed\"}\n"
                : "kvt-spool: " + shown(file->name) + ": claimed; the next pass finishes it\n");
  if (!names_in_folder(pass.paths.incoming, names, why)) return;
  for (const std::string& name : names) {
    if (is_ignored(name, pass.settings.ignore)) continue;
    const look_outcome outcome = look_at_arrival(pass, name, false);
    if (outcome == LOOK_NONE) continue;
    const std::string state = outcome == LOOK_JUDGED ? "ready" : "waiting";
    const std::string reason = outcome == LOOK_JUDGED ? "" : pass.waiting_files[name].why;
    say(pass.settings.json ? "{\"file\":" + json_string(name) + ",\"state\":\"" + state +
                                 "\",\"why\":" + json_string(reason) + "}\n"
                           : "kvt-spool: " + shown(name) + ": " + state +
                                 (reason.empty() ? "" : ": " + shown(reason)) + "\n");
  }
}

// Whether --once has waited long enough: until the files still arriving
// (those no writer holds) have been quiet for --settle and a little more,
// and in any case no longer than a few times that. A file that a writer
// holds open stays for the next pass.
bool once_is_over(const pass_state& pass, double started) {
  double last_change = started;
  for (const auto& [name, w] : pass.waiting_files)
    if (!w.writer) last_change = std::max(last_change, w.quiet_since);
  const double now = now_seconds();
  const double settle = pass.settings.settle;
  return now > last_change + settle + 1 || now > started + std::max(60.0, 6 * settle);
}

}  // namespace

readiness readiness_of(const check_report& report) {
  const int code = verdict_of(report);
  if (code == CHECK_ACCEPTED) return READY;
  if (report.truncated || all_computed_zero(report)) return MAY_GROW;
  switch (code) {
    case CHECK_UNREADABLE:
    case CHECK_BODY_CHECKSUM:
    case CHECK_HEADER_CHECKSUM:
      return MAY_GROW;
    default:
      return INCURABLE;
  }
}

bool is_ignored(const std::string& name, const std::vector<std::string>& globs) {
  if (name.empty() || name[0] == '.' || name.back() == '~') return true;
  for (const char* suffix : {".part", ".filepart", ".crdownload", ".tmp"}) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  for (const std::string& glob : globs)
    if (glob_matches(glob, name)) return true;
  return false;
}

int run_spool(const spool_settings& settings) {
  const spool_paths paths = paths_of(settings.spool);
  if (const std::string why = unusable(settings, paths); !why.empty()) {
    tell_error(why);
    return SPOOL_UNUSABLE;
  }
  stop_on_termination_signals();
  spool_lock lock = lock_file(paths.lock, !settings.no_wait && settings.mode != MODE_STATUS);
  if (!lock.held && settings.mode != MODE_STATUS) {
    tell_error(paths.lock + (lock.busy ? ": another pass holds the spool" : ": " + lock.reason));
    return SPOOL_UNUSABLE;
  }
  pass_state pass{settings, paths, {}, {}};
  if (settings.mode == MODE_STATUS) {
    print_status(pass);
    return SPOOL_DONE;
  }
  arrival_watch watch = settings.mode == MODE_WATCH && !settings.poll
                            ? watch_arrivals(paths.incoming)
                            : arrival_watch{};
  try {
    finish_work(pass);
    const double started = now_seconds();
    double last_listing = 0;
    for (;;) {
      const bool waiting = look_at_incoming(pass);
      last_listing = now_seconds();
      if (stop_asked()) break;
      if (settings.mode == MODE_ONCE && (!waiting || once_is_over(pass, started))) break;
      // Awake again at the next listing, sooner for an arrival, and often
      // while something waits to hold still.
      const double next = waiting ? 0.25 : settings.rescan - (now_seconds() - last_listing);
      wait_for_arrival(watch, static_cast<int>(std::max(0.05, next) * 1000));
      if (stop_asked()) break;
    }
  } catch (const own_failure& failure) {
    end_arrival_watch(watch);
    tell_error(failure.why + "; the file stays for the next pass");
    return SPOOL_FAILED;
  }
  end_arrival_watch(watch);
  return SPOOL_DONE;
}
