#include "platform/process.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <utility>

#include "platform/command_line_quoting.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

// One job for all children of this process. Its handle is never closed by us: the system closes it when
// the launcher ends, however it ends, and then ends every process still in the job.
HANDLE launcher_job() {
  static const HANDLE job = [] {
    HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return created;
  }();
  return job;
}

Result<FileDescriptor> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return fail(win32::last_error_text());
  }
  return FileDescriptor(copy);
}

Result<FileDescriptor> null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  FileDescriptor device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr));
  if (!device) return fail(win32::last_error_text());
  return device;
}

Result<FileDescriptor> child_stream(NativeFile given) {
  if (given == kNoFile) return null_device();
  return inheritable_copy(given);
}

// The block CreateProcessW reads: "NAME=value" entries, each ending in a NUL, one more NUL at the end,
// sorted by name without regard to case as the system expects.
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const auto& entry : entries) wide.push_back(win32::to_wide(entry));
  auto upper_name = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::stable_sort(wide.begin(), wide.end(),
                   [&](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });
  std::wstring block;
  for (const auto& entry : wide) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The file a bare program name stands for in the folders of this process's PATH, with ".exe" added when
// the name has no extension; the system's "file not found" text when there is none.
Result<std::wstring> search_path(const std::wstring& name) {
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  if (path.empty()) return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::SearchPathW(path.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

ExitStatus exit_status_of(DWORD code) { return ExitStatus::exited(static_cast<int>(code)); }

}  // namespace

std::string signal_name(int) { return {}; }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      process_(std::move(other.process_)),
      thread_(std::move(other.thread_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    process_ = std::move(other.process_);
    thread_ = std::move(other.thread_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

void ChildProcess::close_stdin() noexcept { stdin_.reset(); }

std::optional<ExitStatus> ChildProcess::try_wait() noexcept {
  if (status_ || !process_) return status_;
  if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return status_;
  DWORD code = 0;
  if (::GetExitCodeProcess(process_.get(), &code)) status_ = exit_status_of(code);
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait() noexcept {
  if (status_ || !process_) return status_;
  if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return status_;
  DWORD code = 0;
  if (::GetExitCodeProcess(process_.get(), &code)) status_ = exit_status_of(code);
  return status_;
}

void ChildProcess::kill() noexcept {
  // The handle keeps the process object alive, so this reaches our child even after it has ended.
  if (!status_ && process_) ::TerminateProcess(process_.get(), 1);
}

Result<ChildProcess> spawn(const SpawnRequest& request) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) return fail(win32::last_error_text());
  FileDescriptor stdin_read(read_raw);
  FileDescriptor stdin_write(write_raw);
  // Only the child's end is inherited; the launcher's end stays the one writer, so closing it is an
  // end-of-file for the child.
  if (!::SetHandleInformation(stdin_write.get(), HANDLE_FLAG_INHERIT, 0)) return fail(win32::last_error_text());

  auto out = child_stream(request.stdout_fd);
  if (!out) return fail(out.error());
  auto err = child_stream(request.stderr_fd);
  if (!err) return fail(err.error());

  HANDLE inherited[] = {stdin_read.get(), out->get(), err->get()};
  AttributeList attributes(1);
  if (attributes.get() == nullptr ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    return fail(win32::last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_read.get();
  startup.StartupInfo.hStdOutput = out->get();
  startup.StartupInfo.hStdError = err->get();
  startup.lpAttributeList = attributes.get();

  const std::wstring program = request.program.wstring();
  std::wstring command_line = win32::to_wide(windows_command_line(win32::to_utf8(program), request.arguments));
  std::wstring environment = environment_block(request.environment);
  const std::wstring directory = request.working_directory.wstring();

  // A program with a directory part is run from that path; a bare name is searched for on the
  // launcher's PATH alone. CreateProcessW's own search would look in the launcher's folder and the current
  // folder first, where anyone who can write there could plant a program of that name.
  auto application = request.program.has_parent_path() ? Result<std::wstring>(program) : search_path(program);
  if (!application) return fail(application.error());
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so not even its first instructions run outside.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info)) {
    return fail(win32::last_error_text());
  }
  FileDescriptor process(info.hProcess);
  FileDescriptor thread(info.hThread);
  if (HANDLE job = launcher_job(); job == nullptr || !::AssignProcessToJobObject(job, process.get())) {
    const DWORD error = job == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return fail(win32::error_text(error));
  }
  ::ResumeThread(thread.get());
  return ChildProcess(static_cast<pid_t>(info.dwProcessId), std::move(stdin_write), std::move(process),
                      std::move(thread));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(win32::to_utf8(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace quillory::platform
