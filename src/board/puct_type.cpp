// The Puct class: AlphaZero-style search over every game of a Games at once,
// the trees in C++ (game/players/puct.h) and the network a Python callable
// that evaluates the leaves of one simulation wave per call. Its draws come
// from streams of its own, one per game index, as Player's do.
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "board/buffer_view.h"
#include "board/games_object.h"
#include "board/method_support.h"
#include "board/puct_class.h"
#include "board/puct_object.h"
#include "board/stream_counts.h"
#include "python/binding.h"
#include "python/class_object.h"
#include "python/envelope.h"
#include "python/index_argument.h"
#include "python/method.h"
#include "python/object_use.h"
#include "python/public_names.h"
#include "python/unlocked_work.h"

namespace quorvels::board {
namespace {

namespace players = game::players;
using python::keyword_only;
using python::positional;

inline constexpr python::ClassDeclaration kPuctClass = {
    .name = "Puct",
    .style = {.constructor_as_class_call = true, .singular_for_one = true},
};

// An unchecked cast: the caller must already know that `object` is a Puct, as the class's own
// slots and methods do.
PuctObject* as_puct(PyObject* object) noexcept { return reinterpret_cast<PuctObject*>(object); }

// The order of this list fixes the indices new_body reads by: simulations is 0, the five float
// settings are 1 to 5, seed is 6, threads is 7 and evaluator is 8. The default texts here are
// repeated as C++ values in new_body, so a default has to change in both places.
constexpr auto kNew =
    python::constructor(kPuctClass,
                        {positional("simulations", "200"), keyword_only("c_init", "1.25"),
                         keyword_only("c_base", "19652.0"), keyword_only("dirichlet_alpha", "0.3"),
                         keyword_only("dirichlet_fraction", "0.25"), keyword_only("temperature", "1.0"),
                         keyword_only("seed", "None"), keyword_only("threads", "1"), keyword_only("evaluator", "None")},
                        "AlphaZero-style search of `simulations` simulations in every game of a\n"
                        "Games at once, on `threads` threads, with Dirichlet(dirichlet_alpha) noise\n"
                        "mixed into the roots' priors and the ply drawn from the root visit counts\n"
                        "at `temperature` (0: the most visited). It draws from streams of its own,\n"
                        "keyed by seed (None: fresh entropy), one for each game index. evaluator,\n"
                        "when given, is the one search() uses by default and actions() and a Games\n"
                        "with this Puct as its opponent use.");

// Index 0 is the Games and index 1 the evaluator; search_body reads them by these positions.
constexpr auto kSearch = python::method(kPuctClass, "search", {positional("games"), positional("evaluator", "None")},
                                        "Searches every game of `games` for its side to move, calling\n"
                                        "evaluator(observations, masks) -> (logits, values) once per wave of leaves\n"
                                        "(None: the bound evaluator). Returns (actions, visits, values): int16 (n,),\n"
                                        "uint32 (n, 513) and float32 (n,) read-only memoryviews.");

constexpr auto kActions = python::method(kPuctClass, "actions", {positional("games")},
                                         "The actions of search(games) with the bound evaluator alone, as a\n"
                                         "read-only int16 memoryview (n,).");

// reduce_body and setstate_body are a pair: what the first puts in the state tuple is exactly what
// the second accepts.
constexpr auto kReduce = python::method(kPuctClass, "__reduce__", "");
constexpr auto kSetstate = python::method(kPuctClass, "__setstate__", {python::positional_only("state")}, "");

// Shared by the methods that take an ObjectUse, and by PuctReplies::take. An evaluator that calls
// search() on the Puct that is calling it gets this error, since the outer call still holds the
// object exclusively.
constexpr std::string_view kInUse = "Puct object is in use by another call (on another thread or further up this one)";
// Its evaluator was cleared by the cycle collector while a Games still plays against it.
constexpr std::string_view kOpponentUnbound = "the Puct opponent's evaluator was cleared";

// The text of a float as Python's repr shows it.
std::string float_text(double value) {
    // Format 'r' gives the shortest text that reads back as the same double, and the flag keeps a
    // float looking like one: 1 is shown as "1.0". The text comes from Python's allocator, so it
    // has to go back through PyMem_Free. A failure is cleared, because the text is mostly wanted
    // for a message that must still be built.
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) {
        PyErr_Clear();
        return "<unprintable float>";
    }
    std::string shown(text);
    PyMem_Free(text);
    return shown;
}

std::string repr_text(PyObject* object) {
    // repr() may run Python code and raise. That exception is dropped, so that the error being
    // composed is the one the user sees.
    if (PyRef text = PyRef::steal(PyObject_Repr(object))) return python::string_text(text.get());
    PyErr_Clear();
    return "<unprintable object>";
}

// A setting that is a number whose float is finite and passes `fits`; the
// default when not given. TypeError for what is not a number, ValueError for
// a number out of its range. May run Python code (__float__, __index__).
Outcome<double> number_setting(PyObject* given, double default_value, python::ArgumentName name, std::string_view range,
                               bool (*fits)(float)) {
    // A null pointer is an argument left out. An explicit None is not null and goes on to the
    // number check, where it is a TypeError.
    if (given == nullptr) return default_value;
    const std::string expected = argument_text(name) + " must be a finite number " + std::string(range);
    const auto not_a_number = [&] {
        return PendingError::composed(PyExc_TypeError, expected + ", not '" + python::type_qualname_text(given) + "'");
    };
    const auto out_of_range = [&] {
        return PendingError::composed(PyExc_ValueError, expected + ", not " + repr_text(given));
    };
    // This turns away strings and None before any conversion. A complex number passes here but
    // fails in PyFloat_AsDouble with a TypeError, which is reworded below to the same message.
    if (PyNumber_Check(given) == 0) return not_a_number();
    // -1.0 is both a valid result and the error signal, so the error indicator has to be asked as
    // well.
    const double value = PyFloat_AsDouble(given);
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
        // An int too large for a float is a number out of range.
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError) != 0;
        // Any other exception, such as one raised by the object's own __float__, is passed on as
        // it is. Only the conversion's own kinds, OverflowError and TypeError, are replaced by a
        // message that names the setting.
        if (!overflow && PyErr_ExceptionMatches(PyExc_TypeError) == 0) return PendingError::fetch();
        PyErr_Clear();
        return overflow ? out_of_range() : not_a_number();
    }
    // The range is tested on the float because the search works in floats: 1e-50 is above 0 as a
    // double but rounds to 0.0f, so it is refused where a value greater than 0 is required. NaN
    // fails the finite test.
    const auto rounded = static_cast<float>(value);
    if (!std::isfinite(rounded) || !fits(rounded)) return out_of_range();
    // The double is returned, not the rounded float, so that attributes, repr and pickles show 0.3
    // as 0.3; settings_of narrows it for each search.
    return value;
}

// Checks every argument before it allocates anything, so a bad setting leaves nothing to undo. The
// checks go by simulations, the float settings, threads, seed, evaluator; with several bad
// arguments, the first in that order is the one reported.
Outcome<PyRef> new_body(PyTypeObject* type, const python::Arguments<kNew>& arguments) {
    PuctGiven given{};
    given.simulations = players::kDefaultPuct.simulations;
    if (PyObject* simulations = arguments[0]) {
        const auto range = [&] {
            return argument_text(arguments.name(0)) + " must be an integer from 1 to " +
                   std::to_string(players::kMostPuctSimulations);
        };
        Outcome<long long> value =
            python::integer_in_range(simulations, 1, players::kMostPuctSimulations, "simulations", range);
        if (!value.ok()) return value.take_error();
        // The range check above keeps the value from 1 up to kMostPuctSimulations, so the
        // narrowing loses nothing.
        given.simulations = static_cast<std::uint32_t>(value.value());
    }
    constexpr auto positive = [](float value) { return value > 0.0f; };
    constexpr auto share = [](float value) { return value >= 0.0f && value <= 1.0f; };
    constexpr auto not_negative = [](float value) { return value >= 0.0f; };
    // Row i belongs to argument i + 1: row 0 (c_init) is argument 1 and row 4 (temperature) is
    // argument 5. A row added or moved here must move in kNew too, or a setting would be checked
    // and stored under another's name.
    const struct {
        double* target;
        double default_value;
        std::string_view range;
        bool (*fits)(float);
    } numbers[] = {
        {&given.c_init, 1.25, "greater than 0", positive},
        {&given.c_base, 19652.0, "greater than 0", positive},
        {&given.dirichlet_alpha, 0.3, "greater than 0", positive},
        {&given.dirichlet_fraction, 0.25, "from 0 to 1", share},
        {&given.temperature, 1.0, "of at least 0", not_negative},
    };
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        Outcome<double> value = number_setting(arguments[i + 1], numbers[i].default_value, arguments.name(i + 1),
                                               numbers[i].range, numbers[i].fits);
        if (!value.ok()) return value.take_error();
        *numbers[i].target = value.value();
    }
    unsigned threads = 1;
    if (PyObject* given_threads = arguments[7]) {
        const auto range = [&] {
            return argument_text(arguments.name(7)) + " must be an integer from 1 to " + std::to_string(kMostThreads);
        };
        Outcome<long long> value = python::integer_in_range(given_threads, 1, kMostThreads, "threads", range);
        if (!value.ok()) return value.take_error();
        threads = static_cast<unsigned>(value.value());
    }
    Outcome<std::uint64_t> key = seed_key(arguments[6], arguments.name(6));
    if (!key.ok()) return key.take_error();
    // An omitted evaluator and an explicit None both end as a null pointer, which is how the
    // object records that none is bound.
    PyObject* evaluator = arguments[8] == Py_None ? nullptr : arguments[8];
    if (evaluator != nullptr && PyCallable_Check(evaluator) == 0) {
        return PendingError::composed(PyExc_TypeError, argument_text(arguments.name(8)) +
                                                           " must be None or callable, not '" +
                                                           python::type_qualname_text(evaluator) + "'");
    }
    // The C++ parts are made first, while unique_ptr owns them: if one of them throws or tp_alloc
    // fails, they are freed and no half-built object exists. After tp_alloc nothing here can fail,
    // so puct_dealloc finds every field set.
    auto search = std::make_unique<players::PuctSearch>(threads);
    auto streams = std::make_unique<StreamCounts>();
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) return PendingError::fetch();
    PuctObject* made = as_puct(object);
    made->search = search.release();
    made->streams = streams.release();
    made->given = given;
    made->key = key.value();
    made->threads = threads;
    // The object owns a reference of its own; puct_clear or puct_dealloc gives it up. Null stays
    // null.
    made->evaluator = Py_XNewRef(evaluator);
    python::ObjectUse<PuctObject>::reset(made);
    return PyRef::steal(object);
}

// Narrows the kept doubles to the floats the search uses. number_setting has already made sure
// that each is finite and in range as a float, so no check is needed here.
players::PuctSettings settings_of(const PuctGiven& given) noexcept {
    return {given.simulations,
            static_cast<float>(given.c_init),
            static_cast<float>(given.c_base),
            static_cast<float>(given.dirichlet_alpha),
            static_cast<float>(given.dirichlet_fraction),
            static_cast<float>(given.temperature)};
}

// Runs tree work that may run out of memory, without the interpreter lock
// from python::kReleaseThreshold games on; false when it ran out. The
// failure is caught here because no exception may cross the lock's release.
template <class Work>
bool run_tree_work(std::size_t games, Work&& work) noexcept {
    // Set to true only after work() has returned, so a throw at any point is reported as a
    // failure. `work` has no result of its own: it hands one back through what it captures, as
    // run_search does with `bad`.
    bool done = false;
    python::run_unlocked(static_cast<Py_ssize_t>(games), [&]() noexcept {
        try {
            work();
            done = true;
        } catch (const std::exception&) {
            done = false;
        }
    });
    return done;
}

PendingError out_of_memory() {
    return PendingError::fixed(PyExc_MemoryError, "Puct.search(): the search's trees do not fit in memory");
}

// Whether the node pool of `games` trees of `simulations` simulations is
// larger than the machine's memory: such a pool is refused before it is
// made, as making it would take the machine's memory before it failed.
bool beyond_memory(std::size_t games, std::uint32_t simulations) noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // When the system does not tell its memory, the pool is not refused here; an allocation that
    // then fails is still caught by run_tree_work.
    if (pages <= 0 || page_size <= 0) return false;
    // The products are taken in doubles, where large counts cannot wrap round to a small size.
    // Each game counts simulations + 1 nodes, so 1000 games of 200 simulations count 201,000 pairs
    // of a PuctNode and a PuctStep.
    const double memory = static_cast<double>(pages) * static_cast<double>(page_size);
    const double pool = static_cast<double>(games) * (static_cast<double>(simulations) + 1.0) *
                        static_cast<double>(sizeof(players::PuctNode) + sizeof(players::PuctStep));
    return pool > memory;
}

// A new bytes object of `size` bytes that is filled before anyone sees it.
PyRef new_filled_bytes(std::size_t size, unsigned char*& data) {
    // With a null source the bytes start uninitialised. The caller must write all of `data` before
    // the object reaches Python, since bytes are immutable from then on. `data` points into the
    // object and lives only as long as it does; it is null when the allocation fails.
    PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    data = bytes ? reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes.get())) : nullptr;
    return bytes;
}

// A read-only memoryview of `bytes` as items of `format` in `shape` (a tuple).
Outcome<PyRef> shaped_view(const PyRef& bytes, const char* format, PyObject* shape) {
    // The view is read-only because bytes are, and it holds its own reference to them, so the
    // caller's PyRef may go out of scope.
    PyRef view = PyRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return PendingError::fetch();
    // cast() reinterprets the bytes without copying. The items of `shape` times the size of
    // `format` must equal the length of the bytes, or it raises ValueError.
    PyRef cast = PyRef::steal(PyObject_CallMethod(view.get(), "cast", "sO", format, shape));
    if (!cast) return PendingError::fetch();
    return cast;
}

// Written as Python writes a tuple, with the comma after a single axis: (12,) and (12, 513).
std::string shape_text(const BufferView& view) {
    std::string text = "(";
    for (int axis = 0; axis < view.ndim(); ++axis) {
        if (axis > 0) text += ", ";
        text += std::to_string(view.shape(axis));
    }
    return text + (view.ndim() == 1 ? ",)" : ")");
}

// One output of the evaluator (its logits or its values), read as float32
// rows: zero-copy for C-contiguous float32, converted from float64.
class EvaluatedRows {
public:
    // May run Python code (__buffer__).
    Status read(PyObject* given, std::string_view caller, std::string_view what, Py_ssize_t rows, Py_ssize_t width) {
        // Every error below opens with this prefix, for example "Puct.search(): the evaluator's
        // logits must be ...".
        const std::string prefix = std::string(caller) + ": the evaluator's " + std::string(what);
        if (!PyObject_CheckBuffer(given)) {
            return PendingError::composed(PyExc_TypeError, prefix + " must be a buffer of float32 or float64, not '" +
                                                               python::type_qualname_text(given) + "'");
        }
        // The same object reads one wave after another, so the buffer of the last wave is let go
        // before the next is taken.
        view_.reset();
        // The request allows strides, so an array that is not contiguous is still acquired and
        // gets the clearer error further down.
        if (!view_.acquire(given, PyBUF_RECORDS_RO)) return PendingError::fetch();
        std::string_view format = view_.format();
        // '@', '=' and '<' may stand before the item code, so "<f" is read as "f". The big-endian
        // marks '>' and '!' are left in place, and the comparisons below then refuse the format.
        if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
        // The item size is checked along with the code, as the data is about to be read through a
        // float or double pointer.
        const bool single = format == "f" && view_.itemsize() == 4;
        const bool twice = format == "d" && view_.itemsize() == 8;
        if (!single && !twice) {
            return PendingError::composed(
                PyExc_TypeError,
                prefix + " must be float32 or float64, not items of format '" + std::string(view_.format()) + "'");
        }
        // A width of 0 asks for one axis. For 12 rows, the values must be (12,) and the logits, of
        // width 513, must be (12, 513); values of shape (12, 1) are refused, not flattened.
        const bool fits = width == 0 ? view_.ndim() == 1 && view_.shape(0) == rows
                                     : view_.ndim() == 2 && view_.shape(0) == rows && view_.shape(1) == width;
        if (!fits) {
            const std::string expected = width == 0 ? "(" + std::to_string(rows) + ",)"
                                                    : "(" + std::to_string(rows) + ", " + std::to_string(width) + ")";
            return PendingError::composed(PyExc_ValueError,
                                          prefix + " must have shape " + expected + ", not " + shape_text(view_));
        }
        // The readers index the data as one flat array, row * width + column, which holds only for
        // C-contiguous items.
        if (!view_.c_contiguous()) {
            return PendingError::composed(PyExc_ValueError, prefix + " must be C-contiguous");
        }
        if (single) {
            // Nothing is copied: the pointer goes into the evaluator's own memory and is good
            // while view_ holds the buffer.
            data_ = static_cast<const float*>(view_.data());
            return python::Success{};
        }
        const auto count = static_cast<std::size_t>(view_.item_count());
        // The vector keeps its capacity from wave to wave, so later waves of the same size or
        // smaller do not allocate. data_ is taken after the resize because a resize may move the
        // storage.
        converted_.resize(count);
        const auto* wide = static_cast<const double*>(view_.data());
        for (std::size_t i = 0; i < count; ++i) converted_[i] = static_cast<float>(wide[i]);
        data_ = converted_.data();
        return python::Success{};
    }

    // Valid after a successful read() and until the next one; null before the first.
    const float* data() const noexcept { return data_; }

private:
    // Keeps the buffer acquired for as long as data_ may point into it.
    BufferView view_;
    std::vector<float> converted_;
    // Points into view_'s buffer for float32 input and into converted_ for float64 input.
    const float* data_ = nullptr;
};

// Shows the float actually read, widened to a double: an evaluator's 1.1 in float32 appears as
// 1.100000023841858.
std::string value_text(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return float_text(static_cast<double>(value));
}

// The evaluator's exception, as the cause of a RuntimeError that names it;
// what is not an Exception (KeyboardInterrupt, SystemExit) passes unchanged.
PendingError evaluator_raised(std::string_view caller) {
    // Must be called with the evaluator's exception still pending.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return PendingError::fetch();
    // Takes the exception and clears the error indicator, as the RuntimeError has to be created
    // with no exception pending.
    PyRef cause = PyRef::steal(PyErr_GetRaisedException());
    const std::string message =
        std::string(caller) + ": the evaluator raised " + python::type_qualname_text(cause.get());
    PyRef error = PyRef::steal(
        PyObject_CallFunction(PyExc_RuntimeError, "s#", message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!error) return PendingError::fetch();
    // Both setters steal a reference, so the context is given a new one and the cause the one held
    // here. The context is set by hand because the original exception is no longer pending or
    // being handled, and Python would not link it by itself.
    PyException_SetContext(error.get(), Py_NewRef(cause.get()));
    PyException_SetCause(error.get(), cause.release());
    return PendingError::raised(std::move(error));
}

// The wave's inputs for the evaluator, its call and its outputs' checks;
// the errors name the call that searches (`caller`).
class Wave {
public:
    // Only a view of the name is kept, so the text must outlive the Wave; the callers pass string
    // literals.
    explicit Wave(std::string_view caller) noexcept : caller_(caller) {}

    // May run Python code (the evaluator).
    Status evaluate(players::PuctSearch& search, PyObject* evaluator, std::size_t games) {
        // A wave has one row for each leaf, not for each game, so `leaves` sizes the arrays while
        // `games` is used only to decide whether the lock is released.
        const std::size_t leaves = search.leaf_count();
        unsigned char* planes = nullptr;
        unsigned char* masks = nullptr;
        // New buffers are made for every wave. An evaluator may keep the arrays it was given, and
        // writing the next wave into the same bytes would change them behind its back.
        PyRef plane_bytes = new_filled_bytes(leaves * players::kPlaneValues * sizeof(float), planes);
        if (!plane_bytes) return PendingError::fetch();
        PyRef mask_bytes = new_filled_bytes(leaves * players::kActionCount, masks);
        if (!mask_bytes) return PendingError::fetch();
        // The bytes were allocated above because that needs the interpreter lock; the filling
        // touches only C++ data and raw memory, so it can run without it.
        python::run_unlocked(static_cast<Py_ssize_t>(games),
                             [&]() noexcept { search.observe_leaves(reinterpret_cast<float*>(planes), masks); });
        const auto rows = static_cast<Py_ssize_t>(leaves);
        PyRef plane_shape = PyRef::steal(Py_BuildValue("(niii)", rows, static_cast<int>(game::batch::kPlaneCount),
                                                       game::kBoardSide, game::kBoardSide));
        if (!plane_shape) return PendingError::fetch();
        PyRef mask_shape = PyRef::steal(Py_BuildValue("(ni)", rows, static_cast<int>(players::kActionCount)));
        if (!mask_shape) return PendingError::fetch();
        // The inputs become views only after they are filled: float32 planes of shape (leaves,
        // planes, side, side) and one signed byte per action for the masks.
        Outcome<PyRef> observations = shaped_view(plane_bytes, "f", plane_shape.get());
        if (!observations.ok()) return observations.take_error();
        Outcome<PyRef> mask_view = shaped_view(mask_bytes, "b", mask_shape.get());
        if (!mask_view.ok()) return mask_view.take_error();
        PyRef result = PyRef::steal(
            PyObject_CallFunctionObjArgs(evaluator, observations.value().get(), mask_view.value().get(), nullptr));
        if (!result) return evaluator_raised(caller_);
        // Only a tuple of two will do. A list of two is refused by type, and a longer tuple is
        // reported with its length.
        if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 2) {
            const std::string seen = PyTuple_Check(result.get())
                                         ? "a tuple of " + std::to_string(PyTuple_GET_SIZE(result.get()))
                                         : "'" + python::type_qualname_text(result.get()) + "'";
            return PendingError::composed(
                PyExc_TypeError,
                std::string(caller_) + ": the evaluator must return a pair (logits, values), not " + seen);
        }
        // Stored before its items are read, so the outputs stay alive after this method returns,
        // while run_search passes their pointers to advance().
        result_ = std::move(result);
        if (Status read = logits_.read(PyTuple_GET_ITEM(result_.get(), 0), caller_, "logits", rows,
                                       static_cast<Py_ssize_t>(players::kActionCount));
            !read.ok()) {
            return read;
        }
        if (Status read = values_.read(PyTuple_GET_ITEM(result_.get(), 1), caller_, "values", rows, 0); !read.ok())
            return read;
        // The values are checked here for every row. The logits are not: a bad one is reported by
        // advance(), and refused() turns that report into an error.
        for (std::size_t row = 0; row < leaves; ++row) {
            const float value = values_.data()[row];
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too.
            if (!(value >= -1.0f && value <= 1.0f)) return bad_value(row, value);
        }
        return python::Success{};
    }

    // These pointers hold until the next evaluate(), which may replace both the buffers and the
    // converted copies.
    const float* logits() const noexcept { return logits_.data(); }
    const float* values() const noexcept { return values_.data(); }

    PendingError bad_value(std::size_t row, float value) const {
        return PendingError::composed(PyExc_ValueError, std::string(caller_) + ": the evaluator's values[" +
                                                            std::to_string(row) + "] is " + value_text(value) +
                                                            ", not a number from -1 to 1");
    }

    // Turns advance()'s report into an error, and must be called before another evaluate(), since
    // it looks the number up again in the current outputs. A negative action means that the leaf's
    // value was bad; otherwise the logit is found in the flat array: leaf 3 and action 10 read
    // item 3 * 513 + 10 = 1549.
    PendingError refused(const players::BadEvaluation& bad) const {
        if (bad.action < 0) return bad_value(bad.leaf, values()[bad.leaf]);
        const float logit = logits()[bad.leaf * players::kActionCount + static_cast<std::size_t>(bad.action)];
        return PendingError::composed(PyExc_ValueError, std::string(caller_) + ": the evaluator's logits[" +
                                                            std::to_string(bad.leaf) + ", " +
                                                            std::to_string(bad.action) + "] (a legal id) is " +
                                                            value_text(logit) + ", not a finite number");
    }

private:
    std::string_view caller_;
    PyRef result_;  // holds the outputs whose buffers are read
    // Declared after result_, so both readers are destroyed first and let go of their buffers
    // while the result still exists.
    EvaluatedRows logits_;
    EvaluatedRows values_;
};

constexpr std::string_view kNoEvaluator =
    "Puct.search(): no evaluator was given and none is bound (Puct(..., evaluator=...))";

// The games of a search call, read from `given` (a Games held for the call).
Outcome<GamesUse> searched_games(PyObject* given, python::ArgumentName name) {
    // The use is tried first and the type is looked at only when that fails. Something that is not
    // a Games then gets an error that names the argument, while a real Games that could not be
    // taken keeps the error of take().
    Outcome<GamesUse> games_use = GamesUse::take(given, UseMode::Shared);
    if (games_use.ok()) return games_use;
    Outcome<PyObject*> games_class = get_games_class();
    if (!games_class.ok()) return games_class.take_error();
    if (!PyObject_TypeCheck(given, reinterpret_cast<PyTypeObject*>(games_class.value()))) {
        return PendingError::composed(PyExc_TypeError, argument_text(name) + " must be a quorvels_board.Games, not '" +
                                                           python::type_qualname_text(given) + "'");
    }
    return games_use.take_error();
}

// The one search of every call that searches (search, actions and the
// opponent's replies): the trees of `positions`, each game drawing from
// `streams`, with `evaluator` called once a wave. Once it succeeds the
// results are in puct.search; the errors name `caller`.
Status run_search(PuctObject& puct, std::span<const game::play::Position> positions, std::uint32_t horizon,
                  const players::GameStreams& streams, PyObject* evaluator, std::string_view caller) {
    // The order is fixed: start() prepares the trees, then each round evaluates the wave's leaves
    // and hands the outputs to advance() until done(). The caller must hold the Puct exclusively,
    // as the trees live in puct.search, and must read the results before the next search starts.
    players::PuctSearch& search = *puct.search;
    const std::size_t count = positions.size();
    const players::PuctSettings settings = settings_of(puct.given);
    // Checked before start(), which is where the trees would be allocated.
    if (beyond_memory(count, settings.simulations)) {
        return PendingError::composed(PyExc_MemoryError, std::string(caller) + ": the trees of " +
                                                             std::to_string(count) + " games of " +
                                                             std::to_string(settings.simulations) +
                                                             " simulations do not fit in this machine's memory");
    }
    if (!run_tree_work(count, [&] { search.start(positions, horizon, settings, streams); })) return out_of_memory();
    // One Wave serves the whole search, so the vectors it converts float64 outputs into are reused
    // from round to round.
    Wave wave(caller);
    // A wave can have no leaves to evaluate. The evaluator is then not called with empty arrays,
    // but advance() still has to run to carry the search on, so it is given valid pointers to a
    // zero and not null ones.
    const float no_evaluation = 0.0f;
    while (!search.done()) {
        const float* logits = &no_evaluation;
        const float* values = &no_evaluation;
        if (search.leaf_count() != 0) {
            if (Status evaluated = wave.evaluate(search, evaluator, count); !evaluated.ok()) return evaluated;
            logits = wave.logits();
            values = wave.values();
        }
        // Empty when the outputs were accepted. A report ends the search before any result can be
        // read from it.
        std::optional<players::BadEvaluation> bad;
        if (!run_tree_work(count, [&] { bad = search.advance(logits, values); })) return out_of_memory();
        if (bad) return wave.refused(*bad);
    }
    return python::Success{};
}

// Gathers the board, side to move and ply of each game from the batch's separate arrays. Position
// i is game i of the batch, and the results come back in the same order.
std::vector<game::play::Position> positions_of(const game::play::GameBatch& batch) {
    std::vector<game::play::Position> positions(batch.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = {batch.boards()[i], batch.to_move()[i], batch.plies()[i]};
    }
    return positions;
}

Outcome<PyRef> search_body(PyObject* self, const python::Arguments<kSearch>& arguments) {
    // Exclusive, because the search rewrites the Puct's trees and, at the end, its draw counts.
    // The use lasts until the function returns, so it also covers the time the evaluator runs and
    // the time the lock is released.
    python::ObjectUse<PuctObject> use = python::ObjectUse<PuctObject>::take(as_puct(self), UseMode::Exclusive);
    if (!use) return PendingError::fixed(PyExc_RuntimeError, kInUse);
    Outcome<GamesUse> games_use = searched_games(arguments[0], arguments.name(0));
    if (!games_use.ok()) return games_use.take_error();
    PuctObject& puct = use.object();
    // An evaluator passed to the call takes the place of the bound one for this call only; the
    // object is not changed.
    PyObject* evaluator = given(arguments[1]) ? arguments[1] : puct.evaluator;
    if (evaluator == nullptr) return PendingError::fixed(PyExc_TypeError, kNoEvaluator);
    // Needed for the evaluator passed in the call, which is why the message names that argument;
    // the bound one was already checked by new_body.
    if (PyCallable_Check(evaluator) == 0) {
        return PendingError::composed(PyExc_TypeError, argument_text(arguments.name(1)) + " must be callable, not '" +
                                                           python::type_qualname_text(evaluator) + "'");
    }
    // Held for the call: the evaluator may unbind itself (a clear of its cycle).
    const PyRef held = PyRef::new_ref(evaluator);
    // A reference into the Games, valid because games_use holds that object until the function
    // returns.
    const game::play::GameBatch& batch = *games_use.value().object().batch;
    players::PuctSearch& search = *puct.search;
    const std::size_t count = batch.size();
    const std::vector<game::play::Position> positions = positions_of(batch);
    // The draws go on from the kept counts and are kept only when the search
    // succeeds: a failed search leaves the object as it was.
    BatchStreams streams(puct.key, batch.first_game(), count);
    puct.streams->gather(streams);
    if (Status searched =
            run_search(puct, positions, batch.setup().rules.horizon, streams.streams(), evaluator, "Puct.search()");
        !searched.ok()) {
        return searched.take_error();
    }
    unsigned char* plies = nullptr;
    unsigned char* visits = nullptr;
    unsigned char* root_values = nullptr;
    // All three arrays are allocated with the lock held, then filled together without it. For 4
    // games they take 8, 4 * 513 * 4 = 8208 and 16 bytes.
    PyRef ply_bytes = new_filled_bytes(count * sizeof(std::int16_t), plies);
    if (!ply_bytes) return PendingError::fetch();
    PyRef visit_bytes = new_filled_bytes(count * players::kActionCount * sizeof(std::uint32_t), visits);
    if (!visit_bytes) return PendingError::fetch();
    PyRef value_bytes = new_filled_bytes(count * sizeof(float), root_values);
    if (!value_bytes) return PendingError::fetch();
    python::run_unlocked(static_cast<Py_ssize_t>(count), [&]() noexcept {
        search.results(reinterpret_cast<std::int16_t*>(plies), reinterpret_cast<std::uint32_t*>(visits),
                       reinterpret_cast<float*>(root_values));
    });
    const auto games = static_cast<Py_ssize_t>(count);
    PyRef row_shape = PyRef::steal(Py_BuildValue("(n)", games));
    if (!row_shape) return PendingError::fetch();
    PyRef visit_shape = PyRef::steal(Py_BuildValue("(ni)", games, static_cast<int>(players::kActionCount)));
    if (!visit_shape) return PendingError::fetch();
    // The format codes must match the types results() wrote: "h" for int16, "I" for uint32 and "f"
    // for float32. The actions and the values share row_shape, as both have one item a game.
    Outcome<PyRef> actions = shaped_view(ply_bytes, "h", row_shape.get());
    if (!actions.ok()) return actions.take_error();
    Outcome<PyRef> visit_view = shaped_view(visit_bytes, "I", visit_shape.get());
    if (!visit_view.ok()) return visit_view.take_error();
    Outcome<PyRef> value_view = shaped_view(value_bytes, "f", row_shape.get());
    if (!value_view.ok()) return value_view.take_error();
    PyRef result =
        PyRef::steal(PyTuple_Pack(3, actions.value().get(), visit_view.value().get(), value_view.value().get()));
    if (!result) return PendingError::fetch();
    // Kept last, after everything that can fail. If building the result raises, the counts stay as
    // they were, and the same call made again starts from the same draws.
    puct.streams->keep(streams);
    return result;
}

// The same search as search_body, from the same streams: it moves the draws on just as search()
// does, so the two can be mixed without repeating a draw. Only the actions are made into an array.
Outcome<PyRef> actions_body(PyObject* self, const python::Arguments<kActions>& arguments) {
    python::ObjectUse<PuctObject> use = python::ObjectUse<PuctObject>::take(as_puct(self), UseMode::Exclusive);
    if (!use) return PendingError::fixed(PyExc_RuntimeError, kInUse);
    Outcome<GamesUse> games_use = searched_games(arguments[0], arguments.name(0));
    if (!games_use.ok()) return games_use.take_error();
    PuctObject& puct = use.object();
    // This method takes no evaluator, so a Puct without one, or whose evaluator the collector has
    // cleared, cannot go on.
    if (puct.evaluator == nullptr) {
        return PendingError::fixed(PyExc_TypeError,
                                   "Puct.actions(): the Puct has no evaluator (Puct(..., evaluator=...))");
    }
    // Holds the evaluator for the whole call, as the object's own reference may be cleared while
    // the evaluator runs.
    const PyRef evaluator = PyRef::new_ref(puct.evaluator);
    const game::play::GameBatch& batch = *games_use.value().object().batch;
    const std::size_t count = batch.size();
    const std::vector<game::play::Position> positions = positions_of(batch);
    BatchStreams streams(puct.key, batch.first_game(), count);
    puct.streams->gather(streams);
    if (Status searched = run_search(puct, positions, batch.setup().rules.horizon, streams.streams(), evaluator.get(),
                                     "Puct.actions()");
        !searched.ok()) {
        return searched.take_error();
    }
    unsigned char* plies = nullptr;
    PyRef ply_bytes = new_filled_bytes(count * sizeof(std::int16_t), plies);
    if (!ply_bytes) return PendingError::fetch();
    python::run_unlocked(static_cast<Py_ssize_t>(count), [&]() noexcept {
        // The visits and the values are not wanted here, so null is passed in their places.
        puct.search->results(reinterpret_cast<std::int16_t*>(plies), nullptr, nullptr);
    });
    PyRef row_shape = PyRef::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(count)));
    if (!row_shape) return PendingError::fetch();
    Outcome<PyRef> actions = shaped_view(ply_bytes, "h", row_shape.get());
    if (!actions.ok()) return actions.take_error();
    // As in search_body, the counts are kept only once nothing more can fail.
    puct.streams->keep(streams);
    return actions;
}

// Pickles (and so copies) as copyreg.__newobj_ex__(Puct, (simulations,),
// {the other settings, seed, threads, evaluator}) followed by __setstate__
// with the draw counts (StreamCounts' bytes): a copy shares the evaluator, a
// deep copy copies it, and a pickle holds it (so it must be picklable).
Outcome<PyRef> reduce_body(PyObject* self, const python::Arguments<kReduce>& /*unused*/) {
    // Shared is enough for reading, but it is still refused while a search holds the Puct
    // exclusively, so the counts are never taken in the middle of one.
    python::ObjectUse<PuctObject> use = python::ObjectUse<PuctObject>::take(as_puct(self), UseMode::Shared);
    if (!use) return PendingError::fixed(PyExc_RuntimeError, kInUse);
    const PuctObject& puct = use.object();
    // A copy of the counts, which must live until Py_BuildValue has copied it into the bytes
    // object below.
    const std::vector<unsigned char> bytes = puct.streams->to_bytes();
    PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return PendingError::fetch();
    PyRef rebuild = PyRef::steal(PyObject_GetAttrString(copyreg.get(), "__newobj_ex__"));
    if (!rebuild) return PendingError::fetch();
    const PuctGiven& given = puct.given;
    // Never null: y# makes None of a null pointer.
    const char* counts = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    // The nesting gives (__newobj_ex__, (class, (simulations,), {settings}), (counts,)). The seed
    // written is the key in use, so a Puct made with seed=None is rebuilt with the same streams.
    // "K" carries the full 64 bits of the key, and the "d" items carry the doubles as given, not
    // rounded to float.
    PyRef reduced = PyRef::steal(Py_BuildValue(
        "(O(O(I){s:d,s:d,s:d,s:d,s:d,s:K,s:I,s:O})(y#))", rebuild.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)),
        given.simulations, "c_init", given.c_init, "c_base", given.c_base, "dirichlet_alpha", given.dirichlet_alpha,
        "dirichlet_fraction", given.dirichlet_fraction, "temperature", given.temperature, "seed",
        static_cast<unsigned long long>(puct.key), "threads", puct.threads, "evaluator",
        puct.evaluator == nullptr ? Py_None : puct.evaluator, counts, static_cast<Py_ssize_t>(bytes.size())));
    if (!reduced) return PendingError::fetch();
    return reduced;
}

Outcome<PyRef> setstate_body(PyObject* self, const python::Arguments<kSetstate>& arguments) {
    // Exclusive, as replacing the counts under a running search would mix two sets of draws.
    python::ObjectUse<PuctObject> use = python::ObjectUse<PuctObject>::take(as_puct(self), UseMode::Exclusive);
    if (!use) return PendingError::fixed(PyExc_RuntimeError, kInUse);
    PyObject* state = arguments[0];
    // The state must be a tuple of exactly one item. Any other shape leaves `given` null and ends
    // in the same ValueError as an item that is not bytes or bytes that do not parse.
    PyObject* given = PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 1 ? PyTuple_GET_ITEM(state, 0) : nullptr;
    std::optional<StreamCounts> counts;
    if (given != nullptr && PyBytes_Check(given)) {
        PuctObject& puct = use.object();
        // Parsed into a local first, so malformed bytes raise and leave the present counts
        // untouched. The counts are read for the key the constructor has already set, which is why
        // the state has to be applied after the seed.
        counts = StreamCounts::from_bytes(puct.key, {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(given)),
                                                     static_cast<std::size_t>(PyBytes_GET_SIZE(given))});
    }
    if (!counts) {
        return PendingError::fixed(PyExc_ValueError,
                                   "Puct.__setstate__(): the state must be a tuple (counts,) of bytes, 16 a game");
    }
    *use.object().streams = std::move(*counts);
    return PyRef::new_ref(Py_None);
}

// The evaluator may refer back to the Puct (a closure over it, a network
// that keeps it): the class takes part in the cycle collector.
int puct_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_puct(self)->evaluator);
    // Instances of a heap type own a reference to their type, so the collector has to be told of
    // it as well.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Breaks a cycle by dropping the evaluator alone. The Puct may still be reached afterwards, so
// code that uses the evaluator has to allow for null at any later time.
int puct_clear(PyObject* self) {
    Py_CLEAR(as_puct(self)->evaluator);
    return 0;
}

void puct_dealloc(PyObject* self) {
    // The type is read first because the object's memory is gone after tp_free, and its reference
    // is given back last, as the type must outlive the call to its own tp_free.
    PyTypeObject* type = Py_TYPE(self);
    // Untracked before anything is taken apart: dropping the evaluator can run Python code and
    // start a collection, which must not visit an object being destroyed.
    PyObject_GC_UnTrack(self);
    PuctObject* puct = as_puct(self);
    Py_CLEAR(puct->evaluator);
    delete puct->search;
    delete puct->streams;
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* puct_repr(PyObject* self) {
    // Takes no ObjectUse, so a Puct can be printed while it is searching; the numbers shown are
    // set at construction. The evaluator's repr may run Python code, and a failure there is shown
    // as a fixed text. The evaluator is left out when none is bound.
    return python::call_envelope([&]() -> Outcome<PyRef> {
        const PuctObject& puct = *as_puct(self);
        const PuctGiven& given = puct.given;
        const std::string text =
            "<quorvels_board.Puct simulations=" + std::to_string(given.simulations) +
            " c_init=" + float_text(given.c_init) + " c_base=" + float_text(given.c_base) +
            " dirichlet_alpha=" + float_text(given.dirichlet_alpha) +
            " dirichlet_fraction=" + float_text(given.dirichlet_fraction) +
            " temperature=" + float_text(given.temperature) + " threads=" + std::to_string(puct.threads) +
            (puct.evaluator == nullptr ? std::string() : " evaluator=" + repr_text(puct.evaluator)) + ">";
        PyRef shown = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!shown) return PendingError::fetch();
        return shown;
    });
}

// Like the other getters, this reads without taking an ObjectUse, so the settings can be read
// while a search runs.
PyObject* get_simulations(PyObject* self, void*) { return PyLong_FromUnsignedLong(as_puct(self)->given.simulations); }
PyObject* get_c_init(PyObject* self, void*) { return PyFloat_FromDouble(as_puct(self)->given.c_init); }
PyObject* get_c_base(PyObject* self, void*) { return PyFloat_FromDouble(as_puct(self)->given.c_base); }
PyObject* get_alpha(PyObject* self, void*) { return PyFloat_FromDouble(as_puct(self)->given.dirichlet_alpha); }
PyObject* get_fraction(PyObject* self, void*) { return PyFloat_FromDouble(as_puct(self)->given.dirichlet_fraction); }
PyObject* get_temperature(PyObject* self, void*) { return PyFloat_FromDouble(as_puct(self)->given.temperature); }
// Gives the key in use, never None: passing it as `seed` to a new Puct gives streams with the same
// key.
PyObject* get_seed(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_puct(self)->key); }
PyObject* get_threads(PyObject* self, void*) { return PyLong_FromUnsignedLong(as_puct(self)->threads); }
// Null becomes None, both for a Puct made without an evaluator and for one whose evaluator the
// collector cleared.
PyObject* get_evaluator(PyObject* self, void*) {
    PyObject* evaluator = as_puct(self)->evaluator;
    return Py_NewRef(evaluator == nullptr ? Py_None : evaluator);
}

// The null setters make every attribute read-only, so the settings stay what new_body checked. The
// all-null row ends the table.
PyGetSetDef attributes[] = {
    {"simulations", get_simulations, nullptr, "The simulations of each game's search.", nullptr},
    {"c_init", get_c_init, nullptr, "The exploration's constant term.", nullptr},
    {"c_base", get_c_base, nullptr, "The visits over which the exploration grows by log.", nullptr},
    {"dirichlet_alpha", get_alpha, nullptr, "The concentration of the roots' noise.", nullptr},
    {"dirichlet_fraction", get_fraction, nullptr, "The share of the noise in the roots' priors.", nullptr},
    {"temperature", get_temperature, nullptr, "The temperature of the choice from the visit counts.", nullptr},
    {"seed", get_seed, nullptr, "The key of the search's draws.", nullptr},
    {"threads", get_threads, nullptr, "The threads the search runs on.", nullptr},
    {"evaluator", get_evaluator, nullptr, "The evaluator bound to the search, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each row ties a declaration to the body that reads its arguments by index, so the two must be
// changed together.
PyMethodDef puct_methods[] = {
    python::method_def<kSearch, search_body>(),
    python::method_def<kActions, actions_body>(),
    python::method_def<kReduce, reduce_body>(),
    python::method_def<kSetstate, setstate_body>(),
    python::kMethodTableEnd,
};

// Traverse and clear are here because the class sets Py_TPFLAGS_HAVE_GC, which requires a traverse
// function.
PyType_Slot class_slots[] = {
    {Py_tp_doc, const_cast<char*>(python::class_doc<kNew>)},
    {Py_tp_new, reinterpret_cast<void*>(&python::new_entry<kNew, new_body>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&puct_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&puct_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&puct_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(&puct_repr)},
    {Py_tp_getset, attributes},
    {Py_tp_methods, nullptr},  // the method table, when the class is made
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed, which is what lets is_puct compare
// the exact type. IMMUTABLETYPE keeps Python code from replacing attributes of the class.
PyType_Spec class_spec = {
    kPuctTypeName,
    static_cast<int>(sizeof(PuctObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    class_slots,
};

PyMethodDef* const method_tables[] = {puct_methods};

// constinit makes the compiler insist on constant initialisation, so the object is ready before
// any dynamic initialiser runs.
constinit python::ClassObject puct_class_object(class_spec, method_tables);

}  // namespace

Outcome<PyObject*> get_puct_class() { return puct_class_object.get(); }

// Fails only when the class itself cannot be had; an object of another type is an ordinary false.
Outcome<bool> is_puct(PyObject* object) {
    Outcome<PyObject*> puct_class = puct_class_object.get();
    if (!puct_class.ok()) return puct_class.take_error();
    return Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(puct_class.value())) != 0;
}

// Does not check the type, so ask is_puct first. The answer can change later, as a collection may
// clear the evaluator, and PuctReplies::choose therefore looks again.
bool has_evaluator(PyObject* puct) noexcept { return as_puct(puct)->evaluator != nullptr; }

Outcome<std::unique_ptr<PuctReplies>> PuctReplies::take(PyObject* puct) {
    // The exclusive use moves into the PuctReplies and lasts as long as it does. Until then the
    // Puct's own search(), actions() and __setstate__() are refused, which protects the trees and
    // counts between one choose() and the next.
    python::ObjectUse<PuctObject> use = python::ObjectUse<PuctObject>::take(as_puct(puct), UseMode::Exclusive);
    if (!use) return PendingError::fixed(PyExc_RuntimeError, kInUse);
    return std::unique_ptr<PuctReplies>(new PuctReplies(std::move(use)));
}

std::optional<game::batch::IntegerColumn> PuctReplies::choose(const game::play::GameBatch& batch,
                                                              std::span<const std::uint32_t> games, int /*side*/) {
    // `games` holds places in the batch, and only those games are searched. The chosen actions
    // come back in the order of `games`, one for each entry.
    PuctObject& puct = use_.object();
    if (puct.evaluator == nullptr) return fail(PendingError::fixed(PyExc_RuntimeError, kOpponentUnbound));
    const PyRef evaluator = PyRef::new_ref(puct.evaluator);
    const std::size_t count = games.size();
    positions_.resize(count);
    // The vectors are members so that their storage is reused from one call to the next. These two
    // are zeroed as well as sized, so nothing of the last call's counts is left in them.
    taken_.assign(count, 0);
    spare_.assign(count, 0);
    ids_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // k is the place in the request and `at` the place in the batch. With games {2, 5} and a
        // first game of 100, k = 1 reads the position at 5 and the counts of stream 105.
        const std::uint32_t at = games[k];
        positions_[k] = {batch.boards()[at], batch.to_move()[at], batch.plies()[at]};
        counts_of(*puct.streams, batch.first_game() + at, taken_[k], spare_[k]);
    }
    // games.data() maps each row to its stream, because the chosen games need not be consecutive.
    // The counts are passed as pointers into taken_ and spare_, and the loop after the search
    // reads them from there.
    const players::GameStreams streams{puct.key, batch.first_game(), taken_.data(), spare_.data(), games.data()};
    if (Status searched =
            run_search(puct, positions_, batch.setup().rules.horizon, streams, evaluator.get(), "the Puct opponent");
        !searched.ok()) {
        return fail(searched.take_error());
    }
    python::run_unlocked(static_cast<Py_ssize_t>(count),
                         [&]() noexcept { puct.search->results(ids_.data(), nullptr, nullptr); });
    // The counts go to drawn_ under each game's own index, not to the Puct. A search that failed
    // has already returned above, so it records nothing.
    for (std::size_t k = 0; k < count; ++k) drawn_.keep(batch.first_game() + games[k], taken_[k], spare_[k]);
    // The column only points at ids_: it must be used before the next choose(), which overwrites
    // that storage, and while this object lives.
    return game::batch::IntegerColumn{reinterpret_cast<const unsigned char*>(ids_.data()), sizeof(std::int16_t),
                                      game::batch::IntegerType::I16, false};
}

// The step that hands the recorded counts to the Puct's own streams. choose() does not do so
// itself, so replies whose turn is given up need not count as drawn.
void PuctReplies::keep() { keep_into(*use_.object().streams); }

}  // namespace quorvels::board
