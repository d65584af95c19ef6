/*
 * Turns failures into Python exceptions and back, and builds the texts that messages quote. A
 * failure taken from the interpreter by fetch travels as a PendingError until raise_pending sets
 * it again, while prepared messages become Python objects only at that point. Panics cross in both
 * directions: going out they become a PanicError, and a PanicError that fetch meets coming back
 * resumes as a panic. The lazily created exception class in process_state is shared by both
 * directions. All of this uses the interpreter's single error indicator, so failed API calls are
 * cleared wherever a fallback text is returned.
 */
#include "python/pending_error.h"

#include "game/console/panic.h"
#include "python/process_state.h"

namespace quorvels::python {
namespace {

constexpr std::string_view kNoExceptionSet = "attempted to fetch exception but none was set";

constexpr const char kPanicErrorDoc[] =
    "The exception raised when native code of the quorvels_gym extension, called from Python, "
    "panics.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it typically "
    "propagates all the way through the stack and causes the interpreter to exit.";

// The class if it was created already, else null; never creates it.
PyObject* panic_error_class_if_created() noexcept { return process_state::panic_error_class.get(); }

// The class, created on first use (borrowed; lives for the process). Panics
// "Failed to initialize new exception type." if it cannot be created.
PyObject* panic_error_class() {
    if (PyObject* existing = panic_error_class_if_created()) return existing;
    // The dotted name is split at its last dot: the class reports module "gym_runtime" and name
    // "PanicError".
    PyObject* created =
        PyErr_NewExceptionWithDoc("gym_runtime.PanicError", kPanicErrorDoc, PyExc_BaseException, nullptr);
    if (created == nullptr) {
        PyErr_Clear();
        game::panic("Failed to initialize new exception type.");
    }
    return process_state::panic_error_class.fill(created);
}

// Sets `exception_class` with the str of `text` as its one argument.
void set_with_text(PyObject* exception_class, std::string_view text) {
    PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!value) return;  // MemoryError is set
    PyErr_SetObject(exception_class, value.get());
}

// A PanicError came back from Python code: print it and resume the panic.
[[noreturn]] void resume_panic_from(PyRef exception) {
    // The text is read while the exception is still owned here, since setting it for printing
    // below gives the reference away.
    std::string message;
    if (PyRef text = PyRef::steal(PyObject_Str(exception.get()))) {
        message = string_text(text.get());
    } else {
        PyErr_Clear();
        message = "Unwrapped panic from Python code";
    }
    PySys_WriteStderr("A PanicError was fetched from Python code; resuming the panic.\n");
    PySys_WriteStderr("Python stack trace below:\n");
    PyErr_SetRaisedException(exception.release());
    // Zero keeps the traceback out of sys.last_value and its companions; printing also clears the
    // error indicator before the panic unwinds.
    PyErr_PrintEx(0);
    game::resume_panic(std::move(message));
}

}  // namespace

// The qualified name of the object's type, or "<failed to extract type name>".
std::string type_qualname_text(PyObject* object) {
    PyRef qualname = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
    Py_ssize_t size = 0;
    const char* utf8 = qualname ? PyUnicode_AsUTF8AndSize(qualname.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    // The UTF-8 buffer belongs to the qualname object, so it is copied before that reference is
    // dropped.
    return std::string(utf8, static_cast<std::size_t>(size));
}

PendingError PendingError::fetch() {
    PyRef exception = PyRef::steal(PyErr_GetRaisedException());
    if (!exception) return fixed(PyExc_SystemError, kNoExceptionSet);
    PyObject* panic_class = panic_error_class_if_created();
    // Only the exact class matches; an instance of a subclass stays an ordinary raised failure. A
    // class not created yet can have no instances, so fetch need not create it.
    if (panic_class != nullptr && Py_IS_TYPE(exception.get(), reinterpret_cast<PyTypeObject*>(panic_class))) {
        resume_panic_from(std::move(exception));
    }
    return raised(std::move(exception));
}

void raise_pending(PendingError&& failure) {
    PendingError::Form& form = failure.form_;
    if (auto* exception = std::get_if<PyRef>(&form)) {
        // The interpreter takes over the reference, leaving this failure empty: it can be raised
        // once.
        PyErr_SetRaisedException(exception->release());
    } else if (auto* kept = std::get_if<PendingError::KeptMessage>(&form)) {
        PyObject* text = kept->str_cell->get(kept->text);
        if (text == nullptr) return;  // MemoryError is set
        PyErr_SetObject(kept->exception_class, text);
    } else if (auto* fixed = std::get_if<PendingError::FixedMessage>(&form)) {
        set_with_text(fixed->exception_class, fixed->text);
    } else if (auto* composed = std::get_if<PendingError::ComposedMessage>(&form)) {
        set_with_text(composed->exception_class, composed->text);
    } else {
        const std::string& text = std::get_if<PendingError::PanicMessage>(&form)->text;
        PyObject* panic_class = panic_error_class();
        PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!value) return;  // MemoryError is set
        // A tuple given as the value is unpacked into the constructor's arguments, so the
        // exception gets one argument, the message.
        PyRef args = PyRef::steal(PyTuple_Pack(1, value.get()));
        if (!args) return;
        PyErr_SetObject(panic_class, args.get());
    }
}

PyRef PendingError::materialise() && {
    if (auto* exception = std::get_if<PyRef>(&form_)) return std::move(*exception);
    // Raising and taking back goes through the error indicator, so an exception already pending
    // there would be lost.
    raise_pending(std::move(*this));
    PyRef made = PyRef::steal(PyErr_GetRaisedException());
    if (made) return made;
    PyErr_SetString(PyExc_SystemError, kNoExceptionSet.data());
    return PyRef::steal(PyErr_GetRaisedException());
}

std::string string_text(PyObject* string) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(string, &size)) {
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    // Lone surrogates have no UTF-8 form: encode them as they are, then let
    // the decoder replace each invalid sequence.
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(string, "utf-8", "surrogatepass"));
    if (!bytes) {
        PyErr_Clear();
        return std::string();
    }
    // A lone U+D800, for example, was encoded as the bytes ED A0 80, which strict UTF-8 forbids,
    // so they come back as U+FFFD.
    PyRef repaired =
        PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "replace"));
    if (!repaired || (PyUnicode_AsUTF8AndSize(repaired.get(), &size) == nullptr)) {
        PyErr_Clear();
        return std::string();
    }
    // The check above already set size to this same length, so the order in which the two
    // arguments are evaluated does not matter.
    return std::string(PyUnicode_AsUTF8AndSize(repaired.get(), &size), static_cast<std::size_t>(size));
}

std::string object_text(PyObject* object) {
    if (PyRef text = PyRef::steal(PyObject_Str(object))) return string_text(text.get());
    // Reports the exception from str() and clears it, so the type lookup starts with no error
    // pending. A class Foo whose __str__ raises yields "<unprintable Foo object>".
    PyErr_WriteUnraisable(object);
    PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    if (!type_name) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    return "<unprintable " + object_text(type_name.get()) + " object>";
}

PendingError conversion_error(PyObject* object, std::string_view target_name) {
    std::string message = "'";
    message += type_qualname_text(object);
    message += "' object cannot be converted to '";
    message += target_name;
    message += "'";
    return PendingError::composed(PyExc_TypeError, std::move(message));
}

PendingError panic_to_exception(const game::Panic& panic) { return PendingError::panic(panic.message()); }

PendingError foreign_exception_to_panic(const char* what, game::SourceLocation where) {
    game::write_panic_report(what, where);
    // The text is copied into the failure, so it may outlive the caught exception that owns it.
    return PendingError::panic(what);
}

void panic_on_api_failure() {
    // Needs a pending exception; if that is SystemExit, printing it ends the process and the panic
    // is not reached.
    PyErr_PrintEx(0);
    game::panic("Python API call failed");
}

}  // namespace quorvels::python
