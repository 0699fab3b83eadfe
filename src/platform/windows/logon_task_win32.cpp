/*
 * Registers, deletes and looks up a Task Scheduler task that starts a program when a given user
 * logs on. Each of these operations builds its own RootFolder, which starts COM, connects to the
 * scheduler and opens the root folder, then releases them on return. For registration,
 * describeTask fills a new definition, which is then stored under the task's name. Registering and
 * deleting turn the first failed step into a TaskResult that names it; the lookup reduces failure
 * to false.
 */
#include "platform/windows/logon_task_win32.h"

#define SECURITY_WIN32
#include <windows.h>
// clang-format off
#include <initguid.h>
#include <taskschd.h>
// clang-format on
#include <oleauto.h>
#include <security.h>

#include <cstdio>

#ifndef __ILogonTrigger_INTERFACE_DEFINED__
// Older mingw-w64 headers lack the log-on trigger's interface; its layout is fixed by the system.
// A COM interface has no virtual destructor: objects are released through Release().
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// The order of these methods is the binary layout that calls rely on: moving or inserting one
// would send calls to the wrong function.
struct ILogonTrigger : public ITrigger {
    virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR *delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR *user) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace win32 {
namespace {

/// {72DADE38-FAE4-4B3E-BAF4-5D009AF02B1C}
constexpr IID kLogonTriggerId = {0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};

/// Owns one COM interface pointer.
template <typename T> class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    // There is no null check, so use it only after the call that filled the pointer has succeeded.
    T *operator->() const { return m_ptr; }
    T *get() const { return m_ptr; }
    /// For an out parameter: releases what is held first.
    T **put()
    {
        reset();
        return &m_ptr;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

private:
    void reset()
    {
        if (m_ptr != nullptr)
            m_ptr->Release();
        m_ptr = nullptr;
    }
    T *m_ptr = nullptr;
};

/// Owns one BSTR.
class Bstr {
public:
    explicit Bstr(const std::wstring &text) : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    // Lends the string, which this object still frees; it must not go to anything that takes
    // ownership, such as a VARIANT that is later cleared.
    operator BSTR() const { return m_text; }

private:
    BSTR m_text;
};

/// COM on this thread for the lifetime of the object; a thread that has COM already keeps it.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        // Each successful CoInitializeEx, including S_FALSE for a thread already initialized,
        // needs one CoUninitialize; a failed one must have none.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    // RPC_E_CHANGED_MODE means the thread already has COM in another threading mode, which is
    // still good enough to make calls.
    bool usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// For example, step "opening the root folder" with E_ACCESSDENIED gives "opening the root folder
// failed (0x80070005)". Text beyond 159 characters is cut.
TaskResult failure(const char *step, HRESULT hr)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step, static_cast<unsigned long>(hr));
    return {false, text};
}

VARIANT emptyVariant()
{
    VARIANT value;
    VariantInit(&value);
    return value;
}

/// COM, the Task Scheduler on this machine and its root folder, for one operation.
class RootFolder {
public:
    RootFolder()
    {
        if (!m_com.usable()) {
            m_error = failure("starting COM", m_com.result());
            return;
        }
        // Names the step under way. Once one fails the later ones are skipped, so it still names
        // the culprit when the result is built.
        const char *step = "creating the Task Scheduler object";
        HRESULT hr =
            CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, m_service.putVoid());
        if (SUCCEEDED(hr)) {
            step = "connecting to the Task Scheduler";
            // Four empty variants mean the local machine and the current user's own credentials.
            hr = m_service->Connect(emptyVariant(), emptyVariant(), emptyVariant(), emptyVariant());
        }
        if (SUCCEEDED(hr)) {
            step = "opening the root folder";
            const Bstr rootPath(L"\\");
            hr = m_service->GetFolder(rootPath, m_root.put());
        }
        m_error = SUCCEEDED(hr) ? TaskResult{true, {}} : failure(step, hr);
    }
    RootFolder(const RootFolder &) = delete;
    RootFolder &operator=(const RootFolder &) = delete;

    /// Whether the folder is open; what failed otherwise.
    const TaskResult &status() const { return m_error; }
    ITaskService *service() const { return m_service.get(); }
    ITaskFolder *operator->() const { return m_root.get(); }

private:
    ComScope m_com; // declared first: the interfaces are released before COM ends
    ComRef<ITaskService> m_service;
    ComRef<ITaskFolder> m_root;
    // Holds the success result too, not only a failure.
    TaskResult m_error;
};

/// Fills a new task definition; `step` names the part that failed.
HRESULT describeTask(ITaskDefinition *definition, const LogonTask &task, const char **step)
{
    const Bstr userId(task.userId);

    *step = "setting the task's settings";
    ComRef<ITaskSettings> settings;
    // A zero duration lifts the execution time limit; otherwise the scheduler would end a program
    // that keeps running for days.
    const Bstr noLimit(L"PT0S");
    HRESULT hr = definition->get_Settings(settings.put());
    if (SUCCEEDED(hr))
        hr = settings->put_ExecutionTimeLimit(noLimit);
    // By default a task neither starts on battery power nor survives a switch to it, so both
    // settings are turned off.
    if (SUCCEEDED(hr))
        hr = settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    if (SUCCEEDED(hr))
        hr = settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    // If the program is still running when the trigger fires again, no second copy is started.
    if (SUCCEEDED(hr))
        hr = settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW);
    if (FAILED(hr))
        return hr;

    *step = "adding the log-on trigger";
    ComRef<ITriggerCollection> triggers;
    ComRef<ITrigger> trigger;
    ComRef<ILogonTrigger> logon;
    hr = definition->get_Triggers(triggers.put());
    if (SUCCEEDED(hr))
        hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.put());
    // Create returns the general trigger interface, while the user can be set only through the
    // log-on one.
    if (SUCCEEDED(hr))
        hr = trigger->QueryInterface(kLogonTriggerId, logon.putVoid());
    // Without a user id the trigger would fire when any user logs on.
    if (SUCCEEDED(hr))
        hr = logon->put_UserId(userId);
    if (FAILED(hr))
        return hr;

    *step = "adding the program";
    ComRef<IActionCollection> actions;
    ComRef<IAction> action;
    ComRef<IExecAction> exec;
    // The quotes keep a path with spaces in one piece. The working directory below is passed
    // without them.
    const Bstr program(L"\"" + task.program + L"\"");
    // Cuts at the last separator of either kind: C:\Apps\tool.exe gives C:\Apps.
    const std::wstring folder = task.program.substr(0, task.program.find_last_of(L"\\/"));
    const Bstr workingDirectory(folder);
    hr = definition->get_Actions(actions.put());
    if (SUCCEEDED(hr))
        hr = actions->Create(TASK_ACTION_EXEC, action.put());
    if (SUCCEEDED(hr))
        hr = action->QueryInterface(IID_IExecAction, exec.putVoid());
    if (SUCCEEDED(hr))
        hr = exec->put_Path(program);
    if (SUCCEEDED(hr))
        hr = exec->put_WorkingDirectory(workingDirectory);
    if (FAILED(hr))
        return hr;

    *step = "setting the principal's user";
    ComRef<IPrincipal> principal;
    hr = definition->get_Principal(principal.put());
    if (SUCCEEDED(hr))
        hr = principal->put_UserId(userId);
    if (FAILED(hr))
        return hr;
    *step = "setting the principal's log-on type";
    // The task uses the token of the user's existing session, so no password is stored and it runs
    // only while that user is logged on.
    hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    if (FAILED(hr))
        return hr;
    *step = "setting the principal's run level";
    // For an administrator this is the elevated token, so the program starts elevated without a
    // consent prompt.
    return principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
}

} // namespace

TaskResult registerLogonTask(const LogonTask &task)
{
    const RootFolder root;
    if (!root.status().ok)
        return root.status();
    ComRef<ITaskDefinition> definition;
    HRESULT hr = root.service()->NewTask(0, definition.put());
    if (FAILED(hr))
        return failure("creating the task definition", hr);
    // describeTask points this at a literal before each part, so it is set whenever a failure
    // comes back.
    const char *step = "";
    hr = describeTask(definition.get(), task, &step);
    if (FAILED(hr))
        return failure(step, hr);

    const Bstr name(task.name);
    VARIANT user = emptyVariant();
    user.vt = VT_BSTR;
    // A separate BSTR, because VariantClear frees it; one owned by a Bstr would be freed twice.
    user.bstrVal = SysAllocStringLen(task.userId.data(), static_cast<UINT>(task.userId.size()));
    ComRef<IRegisteredTask> registered;
    // TASK_CREATE_OR_UPDATE replaces a task of the same name, so registering again updates it
    // instead of failing.
    hr = root->RegisterTaskDefinition(name, definition.get(), TASK_CREATE_OR_UPDATE, user, emptyVariant(),
                                      TASK_LOGON_INTERACTIVE_TOKEN, emptyVariant(), registered.put());
    // Cleared before the result is checked, so the string is freed on both paths.
    VariantClear(&user);
    if (FAILED(hr))
        return failure("registering the task", hr);
    return {true, {}};
}

TaskResult deleteLogonTask(const std::wstring &name)
{
    const RootFolder root;
    if (!root.status().ok)
        return root.status();
    const Bstr taskName(name);
    const HRESULT hr = root->DeleteTask(taskName, 0);
    // A task that is already absent counts as deleted, so the call can be repeated.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return failure("deleting the task", hr);
    return {true, {}};
}

bool logonTaskExists(const std::wstring &name)
{
    const RootFolder root;
    // False therefore also covers a scheduler that could not be reached, not just a missing task.
    if (!root.status().ok)
        return false;
    const Bstr taskName(name);
    ComRef<IRegisteredTask> registered;
    return SUCCEEDED(root->GetTask(taskName, registered.put()));
}

std::wstring currentUserId()
{
    ULONG size = 0;
    // This first call is expected to fail: it only reports the needed length, including the
    // terminator.
    GetUserNameExW(NameSamCompatible, nullptr, &size);
    if (size == 0)
        return {};
    std::wstring name(size, L'\0');
    if (!GetUserNameExW(NameSamCompatible, name.data(), &size))
        return {};
    name.resize(size);
    return name;
}

} // namespace win32
