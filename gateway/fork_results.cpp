// fork_results: the forked workers' results, passed through memory that the
// caller of vecspan_tiled shares with them (Octave on Linux only, as forking
// is; see matlab/private/run_forked.m, its one user).
//
// One shared mapping is made before the first fork, so that every worker,
// and every worker that a worker forks, has it at the same address. It holds
// a header (the next band to claim, the workers' slots) and, per band, a
// status word, the process that holds the band, a short text, and a segment
// of its own for the band's own columns of each output, laid out as in the
// outputs (column-major, magnitude then direction), each segment on pages of
// its own, so that the caller gives a band's pages back once it has copied
// them, without touching a neighbour's. Workers claim bands with an atomic
// add, write a band's results straight from vecspan's arrays into its
// segment, then publish its status; the caller copies each band done into
// outputs it allocated itself, and unmaps at every end of the call.
//
// The workers live in process groups of their own (the first worker forked
// leads the group), so that the caller can kill every one of them, also those
// that workers forked, whose process ids it never learns; and the caller is a
// child subreaper for the call (what it was is restored at the end), so that
// a worker whose parent worker has ended becomes the caller's child, to be
// reaped by it: nothing here reaps orphans for us.
//
// Everything the caller reads back from the mapping (status words, process
// ids, texts, the claim count) was written by other processes: each value is
// checked before use. The caller's own description of the call (the bands,
// their segments, the groups) lives in this process's memory, which the
// workers get a copy of at the fork.
//
// Commands (the first argument):
//   fits = fork_results ('fits', bytes)    0 bytes: whether the helper is there
//   id = fork_results ('open', rows, first, last, outputs, workers)
//   fork_results ('join', id)              a new worker, first thing
//   fork_results ('adopt', id, pid)        a parent, for the child it forked
//   k = fork_results ('claim', id)         the next band, or 0 when none is left
//   fork_results ('put', id, k, from, magnitude[, direction])
//   fork_results ('fail', id, k)
//   fork_results ('refuse', id, k, text)
//   fork_results ('ended', id)             a worker that ends on purpose
//   [copied, status, holders, texts] = fork_results ('collect', id, magnitude[, direction])
//   [pids, signals, on_purpose, left, status, holders] = fork_results ('reap', id, pids)
//   fork_results ('stop', id, pids)
//   fork_results ('close', id)            id 0: every call open in this process
#include <mex.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "available_memory.h"

namespace {

constexpr const char* WORKER_ID = "vecspan_tiled:worker";

// A band's status word, as workers publish it.
enum band_status : std::uint32_t { FREE = 0, CLAIMED = 1, DONE = 2, FAILED = 3, REFUSED = 4 };
constexpr std::uint32_t STATUS_COUNT = 5;

constexpr std::size_t TEXT_BYTES = 88;  // a refusal's text, with its terminating NUL

struct band_record {
  std::atomic<std::uint32_t> status;
  std::atomic<std::int32_t> holder;
  char text[TEXT_BYTES];
};

struct worker_slot {
  std::atomic<std::int32_t> pid;
  std::atomic<std::uint32_t> ended;
};

struct shared_header {
  std::atomic<std::uint32_t> next_band;
  std::atomic<std::uint32_t> next_slot;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "status words must be lock-free to be shared between processes");

// Process groups of one call: one unless a worker could not join the first
// (see adopt); beyond that many, workers stay in the groups there are.
constexpr int MAX_GROUPS = 16;

// The known calls of this process: one at a time in practice (a call of
// vecspan_tiled does not nest), a few allowed.
constexpr int MAX_CALLS = 4;

struct call_state {
  double id = 0;  // 0: the entry is free
  unsigned char* base = nullptr;
  std::size_t size = 0;
  std::uint32_t nbands = 0;
  std::uint32_t nslots = 0;
  std::size_t rows = 0;
  std::size_t columns = 0;  // of the outputs
  int outputs = 1;
  // Per band, in this process's memory: its first column (0-based), its
  // width, the offset of its segment in the mapping, and whether the caller
  // has copied it.
  std::size_t* first = nullptr;
  std::size_t* width = nullptr;
  std::size_t* offset = nullptr;
  unsigned char* copied = nullptr;
  shared_header* header = nullptr;
  band_record* bands = nullptr;
  worker_slot* slots = nullptr;
  pid_t caller = 0;
  int subreaper = 0;  // the caller's setting before the call
  pid_t groups[MAX_GROUPS] = {};
  bool gone[MAX_GROUPS] = {};
  int ngroups = 0;
};

call_state calls[MAX_CALLS];
double last_id = 0;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  mexErrMsgIdAndTxt(WORKER_ID, "%s", message);
  std::abort();  // not reached: the host's error does not come back
}

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

bool is_real_double(const mxArray* value) {
  return mxIsDouble(value) && !mxIsComplex(value) && !mxIsSparse(value) &&
         mxGetNumberOfDimensions(value) == 2;
}

// A whole number in [low, high], given as a real double scalar.
bool whole_number(const mxArray* value, double low, double high, double& number) {
  if (!is_real_double(value) || mxGetNumberOfElements(value) != 1) return false;
  number = mxGetScalar(value);
  return number >= low && number <= high && number == static_cast<double>(static_cast<long long>(number));
}

call_state& find_call(const mxArray* value) {
  double id;
  if (whole_number(value, 1, 9007199254740992.0, id))
    for (call_state& call : calls)
      if (call.id == id) return call;
  fail("vecspan_tiled: the forked workers' results are no longer there.");
}

std::uint32_t band_number(const call_state& call, const mxArray* value) {
  double k;
  if (!whole_number(value, 1, call.nbands, k)) fail("vecspan_tiled: no such band.");
  return static_cast<std::uint32_t>(k) - 1;
}

mxArray* row_vector(std::size_t count) { return mxCreateDoubleMatrix(1, count, mxREAL); }

// ---- the caller: a call's mapping, made and undone ----

void release(call_state& call) {
  if (call.base) munmap(call.base, call.size);
  std::free(call.first);
  std::free(call.width);
  std::free(call.offset);
  std::free(call.copied);
  call = call_state{};
}

void open_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 6 || nlhs > 1) fail("vecspan_tiled: fork_results ('open', ...): wrong arguments.");
  double rows, outputs, workers;
  if (!whole_number(prhs[1], 0, INT32_MAX, rows) || !whole_number(prhs[4], 1, 2, outputs) ||
      !whole_number(prhs[5], 1, 65536, workers) || !is_real_double(prhs[2]) ||
      !is_real_double(prhs[3]) ||
      mxGetNumberOfElements(prhs[2]) != mxGetNumberOfElements(prhs[3]) ||
      mxGetNumberOfElements(prhs[2]) < 1 || mxGetNumberOfElements(prhs[2]) > 1000000)
    fail("vecspan_tiled: fork_results ('open', ...): wrong arguments.");
  call_state* slot = nullptr;
  for (call_state& call : calls)
    if (call.id == 0) {
      slot = &call;
      break;
    }
  if (!slot) fail("vecspan_tiled: too many calls with forked workers at once.");
  call_state& call = *slot;
  const std::size_t nbands = mxGetNumberOfElements(prhs[2]);
  call.nbands = static_cast<std::uint32_t>(nbands);
  call.nslots = static_cast<std::uint32_t>(workers);
  call.rows = static_cast<std::size_t>(rows);
  call.outputs = static_cast<int>(outputs);
  call.first = static_cast<std::size_t*>(std::calloc(nbands, sizeof(std::size_t)));
  call.width = static_cast<std::size_t*>(std::calloc(nbands, sizeof(std::size_t)));
  call.offset = static_cast<std::size_t*>(std::calloc(nbands, sizeof(std::size_t)));
  call.copied = static_cast<unsigned char*>(std::calloc(nbands, 1));
  if (!call.first || !call.width || !call.offset || !call.copied) {
    release(call);
    fail("vecspan_tiled: out of memory for the forked workers' bands.");
  }
  const std::size_t page = page_size();
  const std::size_t bands_at = round_up(sizeof(shared_header), alignof(band_record));
  const std::size_t slots_at = round_up(bands_at + nbands * sizeof(band_record), alignof(worker_slot));
  std::size_t at = round_up(slots_at + call.nslots * sizeof(worker_slot), page);
  const double* first = mxGetPr(prhs[2]);
  const double* last = mxGetPr(prhs[3]);
  for (std::size_t k = 0; k < nbands; ++k) {
    if (!(first[k] >= 1 && last[k] >= first[k] && last[k] <= INT32_MAX &&
          first[k] == static_cast<double>(static_cast<long long>(first[k])) &&
          last[k] == static_cast<double>(static_cast<long long>(last[k])))) {
      release(call);
      fail("vecspan_tiled: fork_results ('open', ...): wrong bands.");
    }
    call.first[k] = static_cast<std::size_t>(first[k]) - 1;
    call.width[k] = static_cast<std::size_t>(last[k] - first[k]) + 1;
    if (call.first[k] + call.width[k] > call.columns) call.columns = call.first[k] + call.width[k];
    call.offset[k] = at;
    // At most 2^31 rows times 2^31 columns times 16 bytes: within 64 bits.
    at += round_up(call.rows * call.width[k] * sizeof(double) * call.outputs, page);
  }
  call.size = at;
  // A memory file rather than an anonymous mapping: it shows by name in
  // /proc/PID/maps ("/memfd:vecspan_tiled"), so that whoever looks can tell
  // what holds the memory. Its descriptor goes at once: the mapping keeps it.
  const int fd = memfd_create("vecspan_tiled", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(call.size)) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    release(call);
    fail("vecspan_tiled: no memory could be shared with forked workers (%s).", std::strerror(error));
  }
  void* base = mmap(nullptr, call.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  close(fd);
  if (base == MAP_FAILED) {
    release(call);
    fail("vecspan_tiled: no memory could be shared with forked workers (%s).", std::strerror(error));
  }
  call.base = static_cast<unsigned char*>(base);
  // A new memory file reads as zeros: every band FREE, no slot taken.
  call.header = new (call.base) shared_header;
  call.bands = reinterpret_cast<band_record*>(call.base + bands_at);
  call.slots = reinterpret_cast<worker_slot*>(call.base + slots_at);
  call.caller = getpid();
  int subreaper = 0;
  if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 ||
      prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    const int failure = errno;
    release(call);
    fail("vecspan_tiled: this process cannot reap its workers' workers (%s).", std::strerror(failure));
  }
  call.subreaper = subreaper;
  call.id = ++last_id;
  // Kept loaded while a call is open, so that its state outlives a clear.
  mexLock();
  plhs[0] = mxCreateDoubleScalar(call.id);
}

void close_call(call_state& call) {
  if (getpid() == call.caller) prctl(PR_SET_CHILD_SUBREAPER, call.subreaper);
  release(call);
  mexUnlock();
}

// ---- the workers ----

int current_group(const call_state& call) { return call.ngroups > 0 ? call.groups[call.ngroups - 1] : 0; }

void add_group(call_state& call, pid_t group) {
  for (int g = 0; g < call.ngroups; ++g)
    if (call.groups[g] == group) return;
  if (call.ngroups == MAX_GROUPS) return;
  call.groups[call.ngroups] = group;
  call.gone[call.ngroups] = false;
  ++call.ngroups;
}

void join(call_state& call) {
  const pid_t group = current_group(call);
  if ((group == 0 || setpgid(0, group) != 0) && setpgid(0, 0) == 0) add_group(call, getpid());
  const std::uint32_t slot = call.header->next_slot.fetch_add(1);
  if (slot < call.nslots) call.slots[slot].pid.store(getpid(), std::memory_order_release);
}

// The parent's side of a fork: the child goes into the group (it does so
// itself too, and whichever comes first wins the race with a kill of the
// group); into a group of its own when the current one cannot be joined.
// A child fast enough to have done all its work and replaced itself (exec)
// can no longer be moved (EACCES): the group it chose in its join is then
// the one to know, or its workers forked in it would go unseen.
void adopt(call_state& call, pid_t pid) {
  const pid_t group = current_group(call);
  if (group != 0 && setpgid(pid, group) == 0) return;
  if (setpgid(pid, pid) == 0) {
    add_group(call, pid);
    return;
  }
  const pid_t joined = getpgid(pid);
  if (joined > 1 && joined != getpgrp()) add_group(call, joined);
}

double claim(call_state& call) {
  const std::uint32_t k = call.header->next_band.fetch_add(1);
  if (k >= call.nbands) {
    call.header->next_band.store(call.nbands);  // no wrap, however many ask
    return 0;
  }
  call.bands[k].holder.store(getpid(), std::memory_order_relaxed);
  call.bands[k].status.store(CLAIMED, std::memory_order_release);
  return k + 1.0;
}

band_record& held_band(call_state& call, std::uint32_t k) {
  band_record& band = call.bands[k];
  if (band.status.load(std::memory_order_acquire) != CLAIMED ||
      band.holder.load(std::memory_order_relaxed) != getpid())
    fail("vecspan_tiled: band %u is not this worker's.", k + 1);
  return band;
}

void put(call_state& call, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 4 + call.outputs) fail("vecspan_tiled: fork_results ('put', ...): wrong arguments.");
  const std::uint32_t k = band_number(call, prhs[2]);
  band_record& band = held_band(call, k);
  double from;
  if (!whole_number(prhs[3], 1, INT32_MAX, from)) fail("vecspan_tiled: fork_results ('put', ...): wrong arguments.");
  const std::size_t start = static_cast<std::size_t>(from) - 1;
  const std::size_t width = call.width[k];
  const std::size_t bytes = call.rows * width * sizeof(double);
  for (int j = 0; j < call.outputs; ++j) {
    const mxArray* result = prhs[4 + j];
    if (!is_real_double(result) || mxGetM(result) != call.rows || mxGetN(result) < start + width)
      fail("vecspan_tiled: band %u: not vecspan's results.", k + 1);
    if (bytes > 0)
      std::memcpy(call.base + call.offset[k] + j * bytes, mxGetPr(result) + start * call.rows, bytes);
  }
  band.status.store(DONE, std::memory_order_release);
}

void refuse(call_state& call, std::uint32_t k, const mxArray* text) {
  band_record& band = held_band(call, k);
  std::memset(band.text, 0, TEXT_BYTES);
  if (mxIsChar(text)) {
    const mxChar* chars = mxGetChars(text);
    const std::size_t count = mxGetNumberOfElements(text);
    for (std::size_t i = 0; i < count && i + 1 < TEXT_BYTES; ++i)
      band.text[i] = chars[i] >= 32 && chars[i] < 127 ? static_cast<char>(chars[i]) : '?';
  }
  band.status.store(REFUSED, std::memory_order_release);
}

void ended(call_state& call) {
  const std::uint32_t taken = call.header->next_slot.load();
  for (std::uint32_t i = 0; i < taken && i < call.nslots; ++i)
    if (call.slots[i].pid.load(std::memory_order_acquire) == getpid())
      call.slots[i].ended.store(1, std::memory_order_release);
}

// ---- the caller: bands done, workers ended ----

// A band's status as the workers left it; anything else ends the call.
std::uint32_t read_status(const call_state& call, std::uint32_t k) {
  const std::uint32_t status = call.bands[k].status.load(std::memory_order_acquire);
  if (status >= STATUS_COUNT)
    fail("vecspan_tiled: a forked worker left band %u in an unknown state (%u); nothing was "
         "returned.", k + 1, status);
  return status;
}

// A worker's process id as the mapping holds it: 0 for what cannot be one.
double read_pid(std::int32_t pid) { return pid > 0 ? pid : 0; }

double* output_data(const call_state& call, const mxArray* output) {
  if (!is_real_double(output) || mxGetM(output) != call.rows || mxGetN(output) != call.columns)
    fail("vecspan_tiled: fork_results ('collect', ...): wrong outputs.");
  return mxGetPr(output);
}

void collect(call_state& call, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2 + call.outputs || nlhs > 4)
    fail("vecspan_tiled: fork_results ('collect', ...): wrong arguments.");
  // The outputs are arrays that the call allocated for itself and has not
  // handed on: filling them in place shares nothing of anyone else's.
  double* outputs[2] = {output_data(call, prhs[2]),
                        call.outputs == 2 ? output_data(call, prhs[3]) : nullptr};
  // Two values that share one array (b = a) would each get the other's
  // results.
  if (outputs[0] == outputs[1] && call.rows * call.columns > 0)
    fail("vecspan_tiled: fork_results ('collect', ...): the outputs share their memory.");
  mxArray* status = row_vector(call.nbands);
  mxArray* holders = row_vector(call.nbands);
  double* status_out = mxGetPr(status);
  double* holders_out = mxGetPr(holders);
  std::uint32_t* done = static_cast<std::uint32_t*>(mxCalloc(call.nbands, sizeof(std::uint32_t)));
  std::size_t ndone = 0;
  std::size_t nrefused = 0;
  for (std::uint32_t k = 0; k < call.nbands; ++k) {
    const std::uint32_t state = read_status(call, k);
    status_out[k] = state;
    holders_out[k] = read_pid(call.bands[k].holder.load(std::memory_order_relaxed));
    if (state == REFUSED) ++nrefused;
    if (state != DONE || call.copied[k]) continue;
    const std::size_t bytes = call.rows * call.width[k] * sizeof(double);
    for (int j = 0; j < call.outputs; ++j)
      if (bytes > 0)
        std::memcpy(outputs[j] + call.first[k] * call.rows, call.base + call.offset[k] + j * bytes,
                    bytes);
    // The band's pages go back at once: the caller holds the outputs and
    // little more.
    const std::size_t segment = round_up(bytes * call.outputs, page_size());
    if (segment > 0) madvise(call.base + call.offset[k], segment, MADV_REMOVE);
    call.copied[k] = 1;
    done[ndone++] = k + 1;
  }
  plhs[0] = row_vector(ndone);
  for (std::size_t i = 0; i < ndone; ++i) mxGetPr(plhs[0])[i] = done[i];
  mxFree(done);
  if (nlhs > 1) plhs[1] = status; else mxDestroyArray(status);
  if (nlhs > 2) plhs[2] = holders; else mxDestroyArray(holders);
  if (nlhs > 3) {
    plhs[3] = mxCreateCellMatrix(1, call.nbands);
    for (std::uint32_t k = 0; k < call.nbands && nrefused > 0; ++k) {
      if (status_out[k] != REFUSED) continue;
      char text[TEXT_BYTES];
      std::memcpy(text, call.bands[k].text, TEXT_BYTES);
      text[TEXT_BYTES - 1] = '\0';
      for (char& c : text)
        if (c != '\0' && (c < 32 || c >= 127)) c = '?';
      mxSetCell(plhs[3], k, mxCreateString(text));
    }
  }
}

// Whether the worker with this process id ended on purpose, by its slot.
bool on_purpose(const call_state& call, pid_t pid) {
  const std::uint32_t taken = call.header->next_slot.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < taken && i < call.nslots; ++i)
    if (call.slots[i].pid.load(std::memory_order_acquire) == pid)
      return call.slots[i].ended.load(std::memory_order_acquire) != 0;
  return false;
}

// A process that has ended but is not yet reaped, as /proc shows it, in one
// of the call's groups: a worker forked by a worker that is still alive (the
// caller reaps it only once its parent has ended). SIGNAL: what killed it, or
// 0 for an exit.
bool ended_in_groups(const call_state& call, pid_t pid, int& signal) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char text[1024];
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[size] = '\0';
  // Fields after the name in parentheses: state, then from the parent on
  // (the line's 4th field) the numbers read here, the process group second;
  // the line's 52nd is the exit status as waitpid reports it.
  const char* at = std::strrchr(text, ')');
  if (!at || at[1] != ' ' || at[2] != 'Z') return false;
  at += 3;
  constexpr int EXIT_STATUS = 52 - 4;
  long field[EXIT_STATUS + 1];
  int count = 0;
  while (count <= EXIT_STATUS && *at == ' ') {
    char* end;
    field[count] = std::strtol(at + 1, &end, 10);
    if (end == at + 1) break;
    ++count;
    at = end;
  }
  if (count <= EXIT_STATUS) return false;
  bool ours = false;
  for (int g = 0; g < call.ngroups; ++g) ours = ours || field[1] == call.groups[g];
  if (!ours) return false;
  const int status = static_cast<int>(field[EXIT_STATUS]);
  signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

void reap(call_state& call, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 3 || !is_real_double(prhs[2]) || nlhs > 6)
    fail("vecspan_tiled: fork_results ('reap', ...): wrong arguments.");
  // On the stack (96 KB), not static: nothing of one call is left for the
  // next, and nothing here can throw.
  constexpr std::size_t MOST = 4096;
  double pids[MOST], signals[MOST], purposely[MOST];
  std::size_t count = 0;
  const auto record = [&](pid_t pid, int signal) {
    if (count == MOST) return;
    pids[count] = pid;
    signals[count] = signal;
    purposely[count] = on_purpose(call, pid);
    ++count;
  };
  bool left = false;
  const auto take = [&](pid_t target) {
    for (;;) {
      int status = 0;
      const pid_t got = waitpid(target, &status, WNOHANG);
      if (got > 0) {
        record(got, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  for (int g = 0; g < call.ngroups; ++g) {
    if (call.gone[g]) continue;
    const pid_t got = take(-call.groups[g]);
    if (got == 0) left = true;
    if (got < 0 && errno == ECHILD) call.gone[g] = true;
  }
  const double* given = mxGetPr(prhs[2]);
  for (std::size_t i = 0; i < mxGetNumberOfElements(prhs[2]); ++i) {
    if (!(given[i] > 0 && given[i] <= INT32_MAX)) continue;
    if (take(static_cast<pid_t>(given[i])) == 0) left = true;
  }
  // Holders of bands not done that have ended under a parent still alive.
  // A holder may finish its band and end between a look at the band and
  // one at the holder: the band is looked at again once the holder is seen
  // ended, when all it wrote is there.
  for (std::uint32_t k = 0; k < call.nbands; ++k) {
    const std::int32_t holder = call.bands[k].holder.load(std::memory_order_relaxed);
    int signal = 0;
    if (read_status(call, k) == CLAIMED && holder > 0 && ended_in_groups(call, holder, signal) &&
        read_status(call, k) == CLAIMED)
      record(holder, signal);
  }
  // The status after all of that: of a worker reaped or seen ended, its
  // last word.
  mxArray* status = row_vector(call.nbands);
  mxArray* holders = row_vector(call.nbands);
  for (std::uint32_t k = 0; k < call.nbands; ++k) {
    mxGetPr(status)[k] = read_status(call, k);
    mxGetPr(holders)[k] = read_pid(call.bands[k].holder.load(std::memory_order_relaxed));
  }
  const auto column = [&](const double* values) {
    mxArray* array = row_vector(count);
    if (count > 0) std::memcpy(mxGetPr(array), values, count * sizeof(double));
    return array;
  };
  plhs[0] = column(pids);
  if (nlhs > 1) plhs[1] = column(signals);
  if (nlhs > 2) plhs[2] = column(purposely);
  if (nlhs > 3) plhs[3] = mxCreateLogicalScalar(left);
  if (nlhs > 4) plhs[4] = status; else mxDestroyArray(status);
  if (nlhs > 5) plhs[5] = holders; else mxDestroyArray(holders);
}

// Kills every worker of the call, busy, stopped or hung (SIGKILL needs no
// answer), and reaps them: the groups (a group is killed only while it has
// members left unreaped, which keep its id from being taken by another),
// and PIDS, workers that may not have joined one.
void stop(call_state& call, const mxArray* given) {
  if (!is_real_double(given)) fail("vecspan_tiled: fork_results ('stop', ...): wrong arguments.");
  const double* pids = mxGetPr(given);
  const std::size_t npids = mxGetNumberOfElements(given);
  for (std::size_t i = 0; i < npids; ++i)
    if (pids[i] > 1 && pids[i] <= INT32_MAX) kill(static_cast<pid_t>(pids[i]), SIGKILL);
  for (int g = 0; g < call.ngroups; ++g) {
    // A worker that forks while its group is killed may leave a child that
    // missed the signal: killed again until none is left to reap.
    while (!call.gone[g]) {
      kill(-call.groups[g], SIGKILL);
      const pid_t got = waitpid(-call.groups[g], nullptr, 0);
      if (got < 0 && errno == ECHILD) call.gone[g] = true;
    }
  }
  for (std::size_t i = 0; i < npids; ++i)
    if (pids[i] > 0 && pids[i] <= INT32_MAX)
      while (waitpid(static_cast<pid_t>(pids[i]), nullptr, 0) < 0 && errno == EINTR) {
      }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs, const mxArray* prhs[]) {
  char command[16] = {};
  if (nrhs < 1 || !mxIsChar(prhs[0]) || mxGetString(prhs[0], command, sizeof command) != 0)
    fail("vecspan_tiled: fork_results: no command.");
  if (std::strcmp(command, "fits") == 0) {
    double bytes;
    if (nrhs != 2 || !whole_number(prhs[1], 0, 9.2e18, bytes))
      fail("vecspan_tiled: fork_results ('fits', bytes): wrong arguments.");
    // No bytes: whether the helper is there at all, without reading the
    // system's figures.
    plhs[0] = mxCreateLogicalScalar(
        bytes == 0 || !system_memory::exceeds_available(static_cast<std::uint64_t>(bytes),
                                                        system_memory::available_memory()));
    return;
  }
  if (std::strcmp(command, "open") == 0) {
    open_call(nlhs, plhs, nrhs, prhs);
    return;
  }
  if (nrhs < 2) fail("vecspan_tiled: fork_results ('%s', ...): wrong arguments.", command);
  if (std::strcmp(command, "close") == 0) {
    // Every end of the call closes it, also an end before it was opened.
    // Id 0: every call open in this process (an interrupt may land between
    // the open and the caller's note of its id; calls do not nest).
    double id;
    if (whole_number(prhs[1], 0, 9007199254740992.0, id))
      for (call_state& call : calls)
        if (call.id != 0 && (id == 0 || call.id == id)) close_call(call);
    return;
  }
  call_state& call = find_call(prhs[1]);
  if (std::strcmp(command, "join") == 0) {
    join(call);
  } else if (std::strcmp(command, "adopt") == 0) {
    double pid;
    // A child's process id is never 1: a group of 1 would make the kill of
    // the group a kill of every process this one may signal.
    if (nrhs != 3 || !whole_number(prhs[2], 2, INT32_MAX, pid))
      fail("vecspan_tiled: fork_results ('adopt', ...): wrong arguments.");
    adopt(call, static_cast<pid_t>(pid));
  } else if (std::strcmp(command, "claim") == 0) {
    plhs[0] = mxCreateDoubleScalar(claim(call));
  } else if (std::strcmp(command, "put") == 0) {
    put(call, nrhs, prhs);
  } else if (std::strcmp(command, "fail") == 0 && nrhs == 3) {
    held_band(call, band_number(call, prhs[2])).status.store(FAILED, std::memory_order_release);
  } else if (std::strcmp(command, "refuse") == 0 && nrhs == 4) {
    refuse(call, band_number(call, prhs[2]), prhs[3]);
  } else if (std::strcmp(command, "ended") == 0) {
    ended(call);
  } else if (std::strcmp(command, "collect") == 0) {
    collect(call, nlhs, plhs, nrhs, prhs);
  } else if (std::strcmp(command, "reap") == 0) {
    reap(call, nlhs, plhs, nrhs, prhs);
  } else if (std::strcmp(command, "stop") == 0 && nrhs == 3) {
    stop(call, prhs[2]);
  } else {
    fail("vecspan_tiled: fork_results: unknown command '%s'.", command);
  }
}
