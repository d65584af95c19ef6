// The calls of Games that move the games: reset, the batched step and the
// one-game play, and the callable opponent that replies between the halves
// of a step. Every argument and out is checked before any game moves; a call
// that fails leaves every game, and its draws, as they were.
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/games_methods.h"
#include "board/games_object.h"
#include "board/method_support.h"
#include "board/player_class.h"
#include "board/puct_class.h"
#include "game/batch/actions.h"
#include "python/method.h"
#include "python/unlocked_work.h"

namespace quorvels::board {
namespace {

using game::play::Autoreset;
using game::play::Failure;
using game::play::Fault;
using game::play::GameBatch;
using game::play::GameRows;
using game::play::StepOutputs;
using python::keyword_only;
using python::positional;

// reset_body() reads seed and where by position, as arguments 0 and 1, while ViewOuts finds obs
// and mask by name. Reordering the first two here means changing the body as well.
constexpr auto kReset = python::method(kGamesClass, "reset",
                                       {positional("seed", "None"), positional("where", "None"),
                                        keyword_only("obs", "None"), keyword_only("mask", "None")},
                                       "Starts new games and returns (obs, mask). seed None keeps the key and\n"
                                       "the draws; an integer sets the key and every game's draws back to 0.\n"
                                       "where: None (every game), a buffer of n booleans, or an integer buffer\n"
                                       "of game indices; the first reset starts every game.");

// step_body() reads actions by position and looks the outs up by name through slot_of(), so a
// renamed out has to be renamed there too. The result tuple is packed in the order that this text
// promises.
constexpr auto kStep = python::method(
    kGamesClass, "step",
    {positional("actions"), keyword_only("obs", "None"), keyword_only("mask", "None"), keyword_only("rewards", "None"),
     keyword_only("terminated", "None"), keyword_only("truncated", "None"), keyword_only("outcome", "None"),
     keyword_only("final_obs", "None")},
    "One step of every game, action i (an id from 0 to 512) in game i: the\n"
    "agent's ply, the opponent's reply, the ends, rewards and autoreset.\n"
    "Returns (obs, mask, rewards, terminated, truncated, outcome, final_obs),\n"
    "each the out given or a new buffer; final_obs is None unless\n"
    "autoreset_mode is 'SameStep'.");

// play_body() reads all three parameters by position: 0 is the action, 1 is obs and 2 is mask.
constexpr auto kPlay = python::method(kGamesClass, "play",
                                      {positional("action"), keyword_only("obs", "None"), keyword_only("mask", "None")},
                                      "step() of a Games of one game on Python values: returns (reward,\n"
                                      "terminated, truncated, outcome); obs and mask, when given, receive\n"
                                      "the observation and the mask after the step.");

constexpr auto kPlayOutputs =
    python::method(kGamesClass, "play_outputs", {keyword_only("obs", "None"), keyword_only("mask", "None")},
                   "Sets the buffers that every later play() given no obs and mask\n"
                   "writes them into, as play() takes them; None for neither. The\n"
                   "buffers are held until replaced.");

// step_body() passes this memory on as double*, so both the accepted elements and the format of a
// new buffer have to be 8-byte floats. An out of float32 values would be written past its end.
constexpr OutKind kRewardsOut{
    .elements = kFloat64Items, .result = ResultFormat::Float64, .items = "float64 values", .formats = "'d'"};
// Signed bytes, because the step writes the outcomes through an int8_t pointer.
constexpr OutKind kOutcomeOut{
    .elements = kSignedByteItems, .result = ResultFormat::Int8, .items = "int8 values", .formats = "'b'"};

// failure_error() raises these two as fixed texts, since neither message shows a value or an
// index.
constexpr std::string_view kNotStarted = "reset() must be called before step()";
constexpr std::string_view kNoOpening = "no opening that does not end at once was drawn in 100 tries";

// A Python callable as the opponent: called once per round with the
// observations (m, 4, 8, 8) and masks (m, 513) of the games waiting for a
// reply, from the opponent's side, as new buffers; it returns an integer or
// a 1-D integer buffer of m ids. Its failure is kept for the caller.
class CallableOpponent final : public game::play::RoundPlayer {
public:
    CallableOpponent(PyObject* callable, ObsType obs_type) noexcept : callable_(callable), obs_type_(obs_type) {}

    // Runs one round: fills new planes and masks for the waiting games, calls the Python callable
    // and turns its answer into a column of ids. Row i of both buffers and id i of the answer
    // belong to games[i], not to game i of the batch. The column points into memory kept by this
    // object, so it holds good until the next choose(). nullopt means that an error waits in
    // error_.
    std::optional<game::batch::IntegerColumn> choose(const GameBatch& batch, std::span<const std::uint32_t> games,
                                                     int side) override {
        const auto count = static_cast<Py_ssize_t>(games.size());
        const OutKind& planes = planes_out(obs_type_);
        MethodResult obs(planes);
        MethodResult mask(kActionMaskOut);
        // A null out asks for a new buffer, so a callable that keeps its arguments does not see
        // them change in a later round.
        if (Status made = obs.take(nullptr, {}, count, {}); !made.ok()) return fail(made.take_error());
        if (Status made = mask.take(nullptr, {}, count, {}); !made.ok()) return fail(made.take_error());
        batch.observe(games, side, {obs.data(), obs.board_stride()});
        batch.legal_masks(games, side, {mask.data(), mask.board_stride()});
        // The rows are filled before delivery, and `views` keeps both objects alive during the
        // call, as the vectorcall arguments are borrowed pointers.
        PyRef views[] = {obs.deliver(), mask.deliver()};
        PyObject* arguments[] = {views[0].get(), views[1].get()};
        result_ = PyRef::steal(PyObject_Vectorcall(callable_, arguments, 2, nullptr));
        if (!result_) return fail(PendingError::fetch());
        Outcome<game::batch::IntegerColumn> ids = read_ids(result_.get(), count);
        if (!ids.ok()) return fail(ids.take_error());
        return ids.value();
    }

    // To be called once, and after a choose() that returned nullopt: error_ is empty until then,
    // and the error is moved out.
    PendingError take_error() noexcept { return std::move(*error_); }

private:
    // The batch has no notion of Python exceptions, so the error is parked here and choose()
    // reports a bare nullopt. failure_error() collects it when the batch comes back with
    // ReplyFailed.
    std::nullopt_t fail(PendingError error) noexcept {
        error_.emplace(std::move(error));
        return std::nullopt;
    }

    // The ids as the answer holds them: a buffer read through the one view
    // that was checked (a second export could differ), or an int kept here.
    Outcome<game::batch::IntegerColumn> read_ids(PyObject* result, Py_ssize_t count) {
        const auto expected = [count] {
            return "the opponent must return " + std::to_string(count) + " integer action ids";
        };
        // A bool is an int to Python, so without this test True would pass the index path below
        // and be played as id 1.
        if (PyBool_Check(result)) return PendingError::composed(PyExc_ValueError, expected() + ", not a bool");
        if (PyObject_CheckBuffer(result)) {
            // The view of the previous round has to be released first, because acquire()
            // overwrites the Py_buffer that describes it.
            answer_.reset();
            // Writable memory is not requested, so a read-only answer is accepted. The view stays
            // held in answer_ while the batch reads the ids from it.
            if (!answer_.acquire(result, PyBUF_STRIDES | PyBUF_FORMAT)) return PendingError::fetch();
            const std::optional<ElementFormat> format = integer_format(answer_.format(), answer_.itemsize(), true);
            if (!format || format->is_bool) {
                return PendingError::composed(PyExc_ValueError,
                                              expected() + ", not values of format '" + answer_.format() + "'");
            }
            // For three waiting games, (3,) passes, while (2,) and (3, 1) are refused with their
            // shape in the message. The stride is not restricted: it goes into the column, so a
            // slice of a larger array works without a copy.
            if (answer_.ndim() > 1 || (answer_.ndim() == 1 && answer_.shape(0) != count)) {
                std::string shape = "(";
                for (int axis = 0; axis < answer_.ndim(); ++axis) {
                    shape += (axis > 0 ? ", " : "") + std::to_string(answer_.shape(axis));
                }
                return PendingError::composed(PyExc_ValueError,
                                              expected() + ", not shape " + shape + (answer_.ndim() == 1 ? ",)" : ")"));
            }
            // A 0-D buffer (a numpy scalar) is the one id of every game.
            return game::batch::IntegerColumn{static_cast<const unsigned char*>(answer_.data()),
                                              answer_.ndim() == 0 ? 0 : answer_.stride(0), format->type,
                                              format->byte_swapped};
        }
        // Reached by objects that export no buffer: a plain int, or a class with __index__.
        if (!PyIndex_Check(result)) {
            return PendingError::composed(PyExc_ValueError,
                                          expected() + ", not '" + python::type_qualname_text(result) + "'");
        }
        // What __index__ raises is the opponent's own failure.
        PyRef integer = PyRef::steal(PyNumber_Index(result));
        if (!integer) return PendingError::fetch();
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
        // -1 is both a legal value of the conversion and its error mark, so the pending exception
        // tells them apart. A real -1 goes on as a signed id, for the batch to refuse with its
        // index.
        if (value == -1 && PyErr_Occurred() != nullptr) return PendingError::fetch();
        if (overflow == 0) return scalar_column(static_cast<std::uint64_t>(value), game::batch::IntegerType::I64);
        // Values from 2^63 to 2^64 - 1 still fit an unsigned word. They are passed on as U64, so
        // that the batch refuses them in the same way as other ids out of range.
        if (overflow > 0) {
            const unsigned long long wide = PyLong_AsUnsignedLongLong(integer.get());
            // 2^64 - 1 converts to the same bits as the error mark, so it counts as a failure only
            // with an exception set. From 2^64 on the conversion does raise; that error is cleared
            // and replaced by the message below.
            if (wide != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
                return scalar_column(wide, game::batch::IntegerType::U64);
            }
            PyErr_Clear();
        }
        // Beyond 64 bits: the value shown as it came.
        return PendingError::composed(PyExc_ValueError, "the opponent's actions must be ids from 0 to 512, not " +
                                                            python::object_text(integer.get()));
    }

    // Stores the bits in the object and returns a column of stride 0 over them, so every game of
    // the round reads the same id. A local variable would be gone before the batch reads it.
    game::batch::IntegerColumn scalar_column(std::uint64_t bits, game::batch::IntegerType type) noexcept {
        scalar_ = bits;
        return {reinterpret_cast<const unsigned char*>(&scalar_), 0, type, false};
    }

    // Borrowed: the strong reference is the Games object's `opponent`.
    PyObject* callable_;
    ObsType obs_type_;
    // Keeps the callable's answer alive after choose() has returned.
    PyRef result_;
    BufferView answer_;
    std::uint64_t scalar_ = 0;
    std::optional<PendingError> error_;
};

// How the failure names the actions: a buffer's bad value with its index, a
// single value for every game, or play()'s one action.
enum class ActionsForm : std::uint8_t { Column, Single, Play };

// The opponent of one call that replies in rounds: a Python callable, or a
// Player or Puct object held for the call; none for the others.
class RoundOpponent {
public:
    // Null when take_opponent() left both members empty, which is the case for opponents that do
    // not reply in rounds. The pointer leads into this object, which therefore has to stay in
    // place until the batch call is over.
    game::play::RoundPlayer* get() noexcept {
        if (callable_) return &*callable_;
        return object_.get();
    }

    // A Player never fails to reply.
    PendingError take_error() noexcept { return callable_ ? callable_->take_error() : object_->take_error(); }

    // A reset that sets the key: the object's streams of these games start over.
    void restart(std::uint64_t first_game, std::uint64_t count) noexcept {
        // A callable has no streams here to start over, so for it this does nothing.
        if (object_) object_->restart(first_game, count);
    }

    // After a call that succeeded: the object keeps the draws it made.
    void succeeded() {
        // Not reached after a failure, so a call that fails does not keep the draws that its
        // replies used.
        if (object_) object_->keep();
    }

private:
    friend Status take_opponent(const GamesObject& games, RoundOpponent& opponent);

    // At most one of the two is set, and take_opponent() is what sets it.
    std::optional<CallableOpponent> callable_;
    std::unique_ptr<ObjectReplies> object_;
};

// Fills `opponent` according to the kind of opponent the games have. The bodies call it right
// after taking the use and before reading arguments, so an opponent that cannot be taken fails the
// call before any argument's own code runs.
Status take_opponent(const GamesObject& games, RoundOpponent& opponent) {
    // Other kinds need no round player: `opponent` stays empty and its get() gives null to the
    // batch.
    if (games.batch->setup().opponent != game::play::OpponentKind::Rounds) return Success{};
    // A Games whose reference has been cleared can still be called, and the cases below would use
    // the null pointer.
    if (games.opponent == nullptr) {
        return PendingError::fixed(PyExc_RuntimeError, std::string_view("the games' opponent was cleared"));
    }
    switch (games.rounds_opponent) {
        case RoundsOpponent::Callable: opponent.callable_.emplace(games.opponent, games.obs_type); return Success{};
        case RoundsOpponent::Player: {
            Outcome<std::unique_ptr<PlayerReplies>> replies = PlayerReplies::take(games.opponent);
            if (!replies.ok()) return replies.take_error();
            opponent.object_ = replies.take_value();
            return Success{};
        }
        // Leaves the switch for the code after it, so that every path through the function ends in
        // a return.
        case RoundsOpponent::Puct: break;
    }
    Outcome<std::unique_ptr<PuctReplies>> replies = PuctReplies::take(games.opponent);
    if (!replies.ok()) return replies.take_error();
    opponent.object_ = replies.take_value();
    return Success{};
}

// Turns a failure of the batch into the Python exception for it. It builds Python errors, so it
// runs after run_games() has returned with the interpreter lock held. `form` matters for BadAction
// alone; the other faults are worded the same for every caller.
PendingError failure_error(const Failure& failure, ActionsForm form, RoundOpponent& opponent) {
    switch (failure.fault) {
        case Fault::NotStarted: return PendingError::fixed(PyExc_RuntimeError, kNotStarted);
        case Fault::NoOpening: return PendingError::fixed(PyExc_ValueError, kNoOpening);
        // The exception the opponent raised, or the complaint about its answer, is passed on
        // unchanged.
        case Fault::ReplyFailed: return opponent.take_error();
        case Fault::BadReply:
            return PendingError::composed(PyExc_ValueError, "the opponent's actions must be ids from 0 to 512, not " +
                                                                wide_text(failure.value) + " at index " +
                                                                std::to_string(failure.index));
        case Fault::BadAction: break;
    }
    const std::string value = wide_text(failure.value);
    switch (form) {
        case ActionsForm::Play:
            return PendingError::composed(PyExc_ValueError, "action must be an id from 0 to 512, not " + value);
        // One value was given for all games, so an index would point at nothing the caller wrote.
        // With a column, the id 600 for game 2 reads "not 600 at index 2".
        case ActionsForm::Single:
            return PendingError::composed(PyExc_ValueError, "actions must be ids from 0 to 512, not " + value);
        case ActionsForm::Column: break;
    }
    return PendingError::composed(PyExc_ValueError, "actions must be ids from 0 to 512, not " + value + " at index " +
                                                        std::to_string(failure.index));
}

// A bool, or a numpy bool, given as an action id; a buffer of them shown as booleans.
PendingError bool_action(PyObject* action, bool play, bool column = false) {
    // A single value is shown by its repr, as in "actions must be ids from 0 to 512, not True". A
    // buffer is summed up in one word, since its repr could be long.
    std::string shown = "booleans";
    if (!column) {
        PyRef text = PyRef::steal(PyObject_Repr(action));
        // The repr can run Python code and raise; that exception then replaces the message.
        if (!text) return PendingError::fetch();
        shown = python::string_text(text.get());
    }
    return PendingError::composed(PyExc_ValueError, std::string(play ? "action must be an id" : "actions must be ids") +
                                                        " from 0 to 512, not " + shown);
}

// Whether `object` exports booleans: 0 no, 1 a single one (numpy's bool scalars), 2 a buffer of them.
Outcome<int> bool_buffer_kind(PyObject* object) {
    // Released on return, so the caller's later request for the same object does not meet a view
    // still held here.
    BufferView view;
    if (!view.acquire(object, PyBUF_STRIDES | PyBUF_FORMAT)) return PendingError::fetch();
    const std::optional<ElementFormat> format = integer_format(view.format(), view.itemsize(), true);
    if (!format || !format->is_bool) return 0;
    return view.ndim() == 0 ? 1 : 2;
}

// The body of a call that moves the games: `work()` runs GameBatch's reset or
// step, without the interpreter lock for a large batch when no Python
// callable takes part; a C++ exception comes back with the lock held.
template <class Work>
std::optional<Failure> run_games(const GamesObject& games, Py_ssize_t count, Work&& work) {
    // A callable or a Puct's evaluator needs the lock in the middle of the work, so the work runs
    // directly and its exceptions pass straight through.
    if (opponent_runs_python(games)) return work();
    std::optional<Failure> failure;
    std::exception_ptr thrown;
    // The lambda is noexcept, so an exception leaving it would end the process. It is caught
    // inside, carried out as an exception_ptr and thrown again once run_unlocked() has returned.
    python::run_unlocked(count, [&]() noexcept {
        try {
            failure = work();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    if (thrown) std::rethrow_exception(thrown);
    return failure;
}

// -- reset -----------------------------------------------------------------------

// `where` as one byte a game: a buffer of booleans as they are, an integer
// buffer as the indices of the games to start.
Status read_where(PyObject* given, python::ArgumentName name, Py_ssize_t count, std::vector<std::uint8_t>& where) {
    const auto expected = [&] {
        return argument_text(name) + " must be None, a 1-D buffer of " + std::to_string(count) +
               " booleans or a 1-D buffer of game indices";
    };
    if (!PyObject_CheckBuffer(given)) {
        return PendingError::composed(PyExc_TypeError,
                                      expected() + ", not '" + python::type_qualname_text(given) + "'");
    }
    BufferView view;
    // Strides are requested, so a slice such as flags[::2] can be read in place.
    if (!view.acquire(given, PyBUF_STRIDES | PyBUF_FORMAT)) return PendingError::fetch();
    const std::optional<ElementFormat> format = integer_format(view.format(), view.itemsize(), true);
    if (!format) {
        return PendingError::composed(PyExc_ValueError,
                                      expected() + ", not values of format '" + std::string(view.format()) + "'");
    }
    // Refuses a 0-D buffer too: a single numpy integer is not taken as the index of one game.
    if (view.ndim() != 1) {
        return PendingError::composed(PyExc_ValueError,
                                      expected() + ", not a " + std::to_string(view.ndim()) + "-D buffer");
    }
    const game::batch::IntegerColumn column{static_cast<const unsigned char*>(view.data()), view.stride(0),
                                            format->type, format->byte_swapped};
    where.assign(static_cast<std::size_t>(count), 0);
    if (format->is_bool) {
        // Booleans stand for the games by position, so their number has to match. Indices may be
        // fewer or more than the games.
        if (view.shape(0) != count) {
            return PendingError::composed(PyExc_ValueError,
                                          expected() + ", not " + std::to_string(view.shape(0)) + " booleans");
        }
        game::batch::read_truth(column, 0, static_cast<std::size_t>(count), where.data());
        return Success{};
    }
    // With 4 games, the indices [0, 2, 2] give the bytes 1, 0, 1, 0: a repeated index starts its
    // game once. An empty index buffer leaves every byte 0, which is not the same as passing None.
    for (Py_ssize_t k = 0; k < view.shape(0); ++k) {
        const game::batch::WideInteger index = game::batch::read_wide(column, static_cast<std::size_t>(k));
        const bool negative = index.is_signed && static_cast<std::int64_t>(index.bits) < 0;
        // Tested before the index is used to write. With 4 games, an index of 4 is refused as
        // outside 0 to 3, and -1 is refused by its sign and shown as -1.
        if (negative || index.bits >= static_cast<std::uint64_t>(count)) {
            return PendingError::composed(PyExc_ValueError, argument_text(name) + " must hold game indices from 0 to " +
                                                                std::to_string(count - 1) + ", not " +
                                                                wide_text(index) + " at index " + std::to_string(k));
        }
        where[index.bits] = 1;
    }
    return Success{};
}

// The planes and masks a call returns, checked before any game moves.
struct ViewOuts {
    MethodResult obs;
    MethodResult mask;

    // Chooses the kinds of the two results and takes no memory yet; data() and the row methods are
    // for use after take() has succeeded.
    explicit ViewOuts(const GamesObject& games) noexcept : obs(planes_out(games.obs_type)), mask(kActionMaskOut) {}

    template <const auto& kMethod>
    Status take(const GamesObject& games, const python::Arguments<kMethod>& arguments, Py_ssize_t count,
                std::span<const ByteRange> reads) {
        // The slots are found by name at compile time, so reset and step can share this although
        // obs and mask stand at different positions in their lists.
        constexpr std::size_t kObs = kMethod.slot_of("obs");
        constexpr std::size_t kMask = kMethod.slot_of("mask");
        if (Status taken = obs.take(arguments[kObs], arguments.name(kObs), count, reads); !taken.ok()) return taken;
        // With masks off, a mask out is an error instead of being silently left unwritten, and
        // `mask` is never taken.
        if (!games.masks) {
            if (given(arguments[kMask])) {
                return PendingError::composed(PyExc_ValueError,
                                              argument_text(arguments.name(kMask)) + " must be None with masks=False");
            }
            return Success{};
        }
        return mask.take(arguments[kMask], arguments.name(kMask), count, reads);
    }

    GameRows obs_rows() const noexcept { return {obs.data(), obs.board_stride()}; }
    // Null rows when masks are off, so that the untaken `mask` is not asked for its memory.
    GameRows mask_rows(const GamesObject& games) const noexcept {
        return games.masks ? GameRows{mask.data(), mask.board_stride()} : GameRows{nullptr, 0};
    }
    // None fills the mask's place when masks are off, so the result tuples keep their length and
    // order.
    PyRef deliver_mask(const GamesObject& games) noexcept {
        return games.masks ? mask.deliver() : PyRef::new_ref(Py_None);
    }
};

// Checks everything first, then resets, then delivers. The exclusive use is taken before the
// arguments are read: reading them may run Python code, and a call from there into the same games
// then gets a RuntimeError instead of moving them halfway through.
Outcome<PyRef> reset_body(PyObject* self, const python::Arguments<kReset>& arguments) {
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    GamesObject& games = use.value().object();
    // Held for the whole call, while the arguments (whose own code may run) are read too.
    RoundOpponent opponent;
    if (Status taken = take_opponent(games, opponent); !taken.ok()) return taken.take_error();
    const BoardsObject& boards = use.value().boards();
    const Py_ssize_t count = boards.count;
    // Stays empty for seed None, which tells the batch to keep its key and draws. A seed of 0 is a
    // key like any other, so an optional is needed to tell the two apart.
    std::optional<std::uint64_t> key;
    if (given(arguments[0])) {
        Outcome<std::uint64_t> seed = seed_key(arguments[0], arguments.name(0));
        if (!seed.ok()) return seed.take_error();
        key = seed.value();
    }
    std::vector<std::uint8_t> where;
    if (given(arguments[1])) {
        if (Status read = read_where(arguments[1], arguments.name(1), count, where); !read.ok()) {
            return read.take_error();
        }
    }
    ViewOuts outs(games);
    // The outs are checked against the cells, which the reset works on while it fills the outs.
    const ByteRange reads[] = {cell_bytes(boards)};
    if (Status taken = outs.take(games, arguments, count, reads); !taken.ok()) return taken.take_error();
    GameBatch& batch = *games.batch;
    // Done before the reset, whose opening moves may already ask this opponent for replies under
    // the new key. The range covers the whole batch, even when `where` picks out a few games.
    if (key) opponent.restart(batch.first_game(), static_cast<std::uint64_t>(count));
    // A null pointer means every game. Bytes that are all 0 are still passed as a pointer and pick
    // none.
    const std::uint8_t* where_bytes = where.empty() ? nullptr : where.data();
    const std::optional<Failure> failure = run_games(games, count, [&] {
        return batch.reset(where_bytes, key, outs.obs_rows(), outs.mask_rows(games), opponent.get());
    });
    // Returning here skips every deliver(), as well as succeeded().
    if (failure) return failure_error(*failure, ActionsForm::Column, opponent);
    opponent.succeeded();
    PyRef obs = outs.obs.deliver();
    PyRef mask = outs.deliver_mask(games);
    // The tuple takes references of its own, so the PyRefs can drop theirs on return.
    PyRef result = PyRef::steal(PyTuple_Pack(2, obs.get(), mask.get()));
    if (!result) return PendingError::fetch();
    return result;
}

// -- step ------------------------------------------------------------------------

Outcome<PyRef> step_body(PyObject* self, const python::Arguments<kStep>& arguments) {
    // `use` is declared first and therefore destroyed last: the opponent, the views and the
    // results below are all let go while the games are still held.
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    GamesObject& games = use.value().object();
    // Held for the whole call, while the arguments (whose own code may run) are read too.
    RoundOpponent opponent;
    if (Status taken = take_opponent(games, opponent); !taken.ok()) return taken.take_error();
    const BoardsObject& boards = use.value().boards();
    const Py_ssize_t count = boards.count;
    PyObject* given_actions = arguments[0];
    // Tested ahead of the integer reading, in which True could pass for the id 1.
    if (PyBool_Check(given_actions)) return bool_action(given_actions, false);
    IntegerArgument actions;
    if (Status read = actions.read_integer(given_actions, arguments.name(0), count); !read.ok()) {
        // The buffer is asked about booleans only after the integer reading has failed, so valid
        // actions cost no second request. Booleans then get their own message, and other failures
        // keep the error that read_integer() made.
        if (PyObject_CheckBuffer(given_actions)) {
            Outcome<int> bools = bool_buffer_kind(given_actions);
            if (!bools.ok()) return bools.take_error();
            if (bools.value() != 0) return bool_action(given_actions, false, bools.value() == 2);
        }
        return read.take_error();
    }
    // The step reads the ids in place, so their memory counts as read along with the cells. An out
    // that shares memory with the actions could otherwise change ids that are still to be read.
    const ByteRange reads[] = {actions.bytes(), cell_bytes(boards)};
    ViewOuts outs(games);
    if (Status taken = outs.take(games, arguments, count, reads); !taken.ok()) return taken.take_error();
    MethodResult rewards(kRewardsOut);
    MethodResult terminated(kTruthOut);
    MethodResult truncated(kTruthOut);
    MethodResult outcome(kOutcomeOut);
    MethodResult final_obs(planes_out(games.obs_type));
    struct Column {
        MethodResult& result;
        const char* parameter;
    };
    // The four per-game columns go through the same checks. They are visited in the order of the
    // parameters, so with several bad outs the first one named is reported.
    for (const Column& column : {Column{rewards, "rewards"}, Column{terminated, "terminated"},
                                 Column{truncated, "truncated"}, Column{outcome, "outcome"}}) {
        const std::size_t slot = kStep.slot_of(column.parameter);
        if (Status taken = column.result.take(arguments[slot], arguments.name(slot), count, reads, true); !taken.ok()) {
            return taken.take_error();
        }
        // Delivered after the step, it would overwrite the games it reports on.
        if (column.result.out_overlaps(cell_bytes(boards))) {
            return PendingError::composed(
                PyExc_ValueError, argument_text(arguments.name(slot)) + " must not share memory with the cells");
        }
    }
    constexpr std::size_t kFinal = kStep.slot_of("final_obs");
    // The final observations exist in this mode alone. In the others `final_obs` is never taken,
    // its rows are null and the result holds None.
    const bool same_step = games.batch->setup().autoreset == Autoreset::SameStep;
    if (same_step) {
        if (Status taken = final_obs.take(arguments[kFinal], arguments.name(kFinal), count, reads); !taken.ok()) {
            return taken.take_error();
        }
        // Only the rows of the games that end are written.
        if (!given(arguments[kFinal])) {
            std::memset(final_obs.data(), 0, static_cast<std::size_t>(count * final_obs.board_stride()));
        }
    } else if (given(arguments[kFinal])) {
        return PendingError::composed(PyExc_ValueError, argument_text(arguments.name(kFinal)) +
                                                            " must be None unless autoreset_mode is 'SameStep'");
    }
    // The casts rely on take() having accepted nothing but the element types of kRewardsOut and
    // kOutcomeOut.
    const StepOutputs step_outputs{
        .rewards = reinterpret_cast<double*>(rewards.data()),
        .terminated = terminated.data(),
        .truncated = truncated.data(),
        .outcomes = reinterpret_cast<std::int8_t*>(outcome.data()),
        .observations = outs.obs_rows(),
        .masks = outs.mask_rows(games),
        .final_observations = same_step ? GameRows{final_obs.data(), final_obs.board_stride()} : GameRows{nullptr, 0},
    };
    GameBatch& batch = *games.batch;
    // The column points into `actions`, or into the buffer it holds, so `actions` has to outlive
    // the step.
    const game::batch::IntegerColumn ids = actions.column();
    const std::optional<Failure> failure =
        run_games(games, count, [&] { return batch.step(ids, step_outputs, opponent.get()); });
    if (failure) {
        // A single id for all games is reported without an index, a column with the index of the
        // bad one.
        return failure_error(*failure, actions.is_scalar() ? ActionsForm::Single : ActionsForm::Column, opponent);
    }
    // Comes before delivery: the games have moved by now, so the opponent's draws have to move
    // with them.
    opponent.succeeded();
    // One entry for each place in the tuple, None included, so the tuple has seven items in every
    // mode.
    PyRef results[] = {outs.obs.deliver(),
                       outs.deliver_mask(games),
                       rewards.deliver(),
                       terminated.deliver(),
                       truncated.deliver(),
                       outcome.deliver(),
                       same_step ? final_obs.deliver() : PyRef::new_ref(Py_None)};
    PyRef result = PyRef::steal(PyTuple_Pack(7, results[0].get(), results[1].get(), results[2].get(), results[3].get(),
                                             results[4].get(), results[5].get(), results[6].get()));
    if (!result) return PendingError::fetch();
    return result;
}

// -- play ------------------------------------------------------------------------

// play()'s action as a value of any integer type: an int, or an integer
// that is not a bool (numpy's scalars included).
Outcome<game::batch::WideInteger> play_action(PyObject* action) {
    // An exact int is the common case and is settled without asking for a buffer. A bool is not an
    // exact int, so it goes on to the tests below.
    if (PyLong_CheckExact(action)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(action, &overflow);
        // The sign flag keeps -1 apart from 2^64 - 1, which has the same 64 bits. Ids out of range
        // are let through here, and the step refuses them.
        if (overflow == 0) return game::batch::WideInteger{static_cast<std::uint64_t>(value), true};
        if (overflow > 0) {
            const unsigned long long wide = PyLong_AsUnsignedLongLong(action);
            // 2^64 - 1 equals the error mark, so a pending exception is needed as well to make it
            // a failure. Larger values and those below -2^63 get the message below, with the
            // number written out.
            if (!(wide == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)) {
                return game::batch::WideInteger{wide, false};
            }
            PyErr_Clear();
        }
        return PendingError::composed(PyExc_ValueError,
                                      "action must be an id from 0 to 512, not " + python::object_text(action));
    }
    if (PyBool_Check(action)) return bool_action(action, true);
    // Catches numpy's bool scalars, which are not Python bools but do export a buffer. An integer
    // scalar gives 0 here and goes on to its __index__.
    if (PyObject_CheckBuffer(action)) {
        Outcome<int> bools = bool_buffer_kind(action);
        if (!bools.ok()) return bools.take_error();
        if (bools.value() != 0) return bool_action(action, true, bools.value() == 2);
    }
    if (!PyIndex_Check(action)) {
        return PendingError::composed(PyExc_TypeError,
                                      "action must be an integer id, not '" + python::type_qualname_text(action) + "'");
    }
    // Converted to an int first, so that the ranges and messages above hold for index objects too.
    PyRef integer = PyRef::steal(PyNumber_Index(action));
    if (!integer) return PendingError::fetch();
    return play_action(integer.get());
}

// One game's out of play(): a writable C-contiguous buffer of `items`
// shaped `shape` or (1, *shape), read with one request of its view and
// written in place; it may not share memory with the cells.
Outcome<unsigned char*> one_game_out(PyObject* object, BufferView& view, ArgumentName name, const OutKind& kind,
                                     std::span<const Py_ssize_t> shape, const BoardsObject& boards) {
    // Composed only for a failure: a call that succeeds builds no text.
    const auto refuse = [&](PyObject* exception, std::string_view what) -> PendingError {
        std::string extents;
        for (std::size_t axis = 0; axis < shape.size(); ++axis) {
            extents += (axis > 0 ? ", " : "") + std::to_string(shape[axis]);
        }
        return PendingError::composed(exception, argument_text(name) + " must be a writable C-contiguous buffer of " +
                                                     std::string(kind.items) + " (format " + std::string(kind.formats) +
                                                     ") shaped (" + extents + (shape.size() == 1 ? ",)" : ")") +
                                                     " or (1, " + extents + "), not " + std::string(what));
    };
    if (!PyObject_CheckBuffer(object)) {
        return refuse(PyExc_TypeError, "'" + python::type_qualname_text(object) + "'");
    }
    // Writable memory is deliberately not requested: a read-only buffer is then handed out and
    // refused below with this method's own message, instead of the exporter's error.
    if (!view.acquire(object, PyBUF_STRIDES | PyBUF_FORMAT)) return PendingError::fetch();
    if (view.readonly()) return refuse(PyExc_TypeError, "a read-only buffer");
    // Both sides are sets of bits, and one element type in common is enough.
    if ((out_element_of(view) & kind.elements) == 0) {
        return refuse(PyExc_TypeError, "format '" + std::string(view.format()) + "'");
    }
    const auto rank = static_cast<int>(shape.size());
    // For planes of shape (4, 8, 8), a 4-D buffer has lead 1: its axis 0 has to be 1, and axes 1
    // to 3 are compared with 4, 8 and 8. (2, 4, 8, 8) fails on axis 0, and (8, 8) fails on its
    // rank.
    const int lead = view.ndim() == rank + 1 ? 1 : 0;
    bool fits = (view.ndim() == rank || lead == 1) && (lead == 0 || view.shape(0) == 1);
    for (int axis = 0; fits && axis < rank; ++axis) {
        fits = view.shape(axis + lead) == shape[static_cast<std::size_t>(axis)];
    }
    if (!fits) return refuse(PyExc_ValueError, "another shape");
    // The caller passes on just the start address, with a row stride of 0, so the items have to
    // lie packed in C order.
    if (!view.c_contiguous()) return refuse(PyExc_ValueError, "a strided one");
    if (view.bytes().overlaps(cell_bytes(boards)))
        return refuse(PyExc_ValueError, "one that shares memory with the cells");
    // The address is good for as long as the caller keeps `view` held, which is why the view is
    // the caller's and not a local of this function.
    return static_cast<unsigned char*>(view.data());
}

// The shapes of one row, without the leading axis for the games. one_game_out() accepts them with
// that axis added too, as long as it is 1.
constexpr Py_ssize_t kOnePlanesShape[] = {4, 8, 8};
constexpr Py_ssize_t kOneMaskShape[] = {static_cast<Py_ssize_t>(game::batch::kActionCount)};

// Steps a single game without building arrays: the scalar outputs go to local variables and the
// planes and masks straight into the caller's memory. It keeps the exclusive use and the order of
// checks of step_body(), so a bad argument is reported before the game moves.
Outcome<PyRef> play_body(PyObject* self, const python::Arguments<kPlay>& arguments) {
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    GamesObject& games = use.value().object();
    // Held for the whole call, while the arguments (whose own code may run) are read too.
    RoundOpponent opponent;
    if (Status taken = take_opponent(games, opponent); !taken.ok()) return taken.take_error();
    const BoardsObject& boards = use.value().boards();
    // The outputs below are single variables, so a batch of two games would write past them.
    if (boards.count != 1) {
        return PendingError::composed(PyExc_ValueError,
                                      "Games.play() plays a Games of one game, not of " + std::to_string(boards.count));
    }
    Outcome<game::batch::WideInteger> action = play_action(arguments[0]);
    if (!action.ok()) return action.take_error();
    // These hold the buffers given to this call until it returns, which keeps the addresses in the
    // rows valid during the step.
    BufferView obs_view;
    BufferView mask_view;
    GameRows obs_rows{nullptr, 0};
    GameRows mask_rows{nullptr, 0};
    // The stored buffers count only when neither out is given. play(a, obs=x) writes x and no
    // mask, even with a mask buffer stored. They were checked by play_outputs_body() when they
    // were set, so nothing is checked again here.
    if (!given(arguments[1]) && !given(arguments[2])) {
        if (games.play_obs != nullptr) obs_rows = {static_cast<unsigned char*>(games.play_obs->data()), 0};
        if (games.play_mask != nullptr) mask_rows = {static_cast<unsigned char*>(games.play_mask->data()), 0};
    }
    if (given(arguments[1])) {
        Outcome<unsigned char*> out = one_game_out(arguments[1], obs_view, arguments.name(1),
                                                   planes_out(games.obs_type), kOnePlanesShape, boards);
        if (!out.ok()) return out.take_error();
        obs_rows = {out.value(), 0};
    }
    if (given(arguments[2])) {
        if (!games.masks) {
            return PendingError::composed(PyExc_ValueError,
                                          argument_text(arguments.name(2)) + " must be None with masks=False");
        }
        Outcome<unsigned char*> out =
            one_game_out(arguments[2], mask_view, arguments.name(2), kActionMaskOut, kOneMaskShape, boards);
        if (!out.ok()) return out.take_error();
        mask_rows = {out.value(), 0};
    }
    double reward = 0.0;
    std::uint8_t terminated = 0;
    std::uint8_t truncated = 0;
    std::int8_t outcome = 0;
    const StepOutputs outputs{&reward, &terminated, &truncated, &outcome, obs_rows, mask_rows, {nullptr, 0}};
    // `id` points at the bits of this local, so it has to live until the step is over. The sign
    // flag picks the type, so that -1 is refused as -1 and not as a huge unsigned number.
    const game::batch::WideInteger value = action.value();
    const game::batch::IntegerColumn id{reinterpret_cast<const unsigned char*>(&value.bits), 0,
                                        value.is_signed ? game::batch::IntegerType::I64 : game::batch::IntegerType::U64,
                                        false};
    // Called directly and not through run_games(), so the interpreter lock is kept throughout.
    if (std::optional<Failure> failure = games.batch->step(id, outputs, opponent.get())) {
        return failure_error(*failure, ActionsForm::Play, opponent);
    }
    opponent.succeeded();
    PyRef reward_object = PyRef::steal(PyFloat_FromDouble(reward));
    PyRef outcome_object = PyRef::steal(PyLong_FromLong(outcome));
    if (!reward_object || !outcome_object) return PendingError::fetch();
    // Py_True and Py_False can be passed without a new reference, because the tuple adds its own.
    PyRef result = PyRef::steal(PyTuple_Pack(4, reward_object.get(), terminated != 0 ? Py_True : Py_False,
                                             truncated != 0 ? Py_True : Py_False, outcome_object.get()));
    if (!result) return PendingError::fetch();
    return result;
}

Outcome<PyRef> play_outputs_body(PyObject* self, const python::Arguments<kPlayOutputs>& arguments) {
    // Exclusive, because play() reads the two stored pointers and must not run while they are
    // replaced.
    Outcome<GamesUse> use = GamesUse::take(self, UseMode::Exclusive);
    if (!use.ok()) return use.take_error();
    GamesObject& games = use.value().object();
    const BoardsObject& boards = use.value().boards();
    if (boards.count != 1) {
        return PendingError::composed(PyExc_ValueError, "Games.play_outputs() is for a Games of one game, not of " +
                                                            std::to_string(boards.count));
    }
    // The new views are held by local handles until both are accepted. If the mask is refused, the
    // new obs view is released on return and the stored pair stays as it was.
    std::unique_ptr<BufferView> obs;
    std::unique_ptr<BufferView> mask;
    // An argument left as None leaves its handle null, and null is stored below. Setting obs alone
    // therefore also drops a mask buffer stored earlier.
    if (given(arguments[0])) {
        obs = std::make_unique<BufferView>();
        Outcome<unsigned char*> out =
            one_game_out(arguments[0], *obs, arguments.name(0), planes_out(games.obs_type), kOnePlanesShape, boards);
        if (!out.ok()) return out.take_error();
    }
    if (given(arguments[1])) {
        if (!games.masks) {
            return PendingError::composed(PyExc_ValueError,
                                          argument_text(arguments.name(1)) + " must be None with masks=False");
        }
        mask = std::make_unique<BufferView>();
        Outcome<unsigned char*> out =
            one_game_out(arguments[1], *mask, arguments.name(1), kActionMaskOut, kOneMaskShape, boards);
        if (!out.ok()) return out.take_error();
    }
    // The views held before go once the new ones are in place.
    std::unique_ptr<BufferView> old_obs(std::exchange(games.play_obs, obs.release()));
    // Releasing a view can run the exporter's code. The old handles are destroyed at the end of
    // the function, when both fields already hold their new values, and before `use` gives the
    // games back.
    std::unique_ptr<BufferView> old_mask(std::exchange(games.play_mask, mask.release()));
    return PyRef::new_ref(Py_None);
}

}  // namespace

// Pairs each declaration with its body. CPython reads such a table up to its end marker, so
// kMethodTableEnd has to stay last and new methods go before it.
PyMethodDef games_play_methods[] = {
    python::method_def<kReset, reset_body>(),
    python::method_def<kStep, step_body>(),
    python::method_def<kPlay, play_body>(),
    python::method_def<kPlayOutputs, play_outputs_body>(),
    python::kMethodTableEnd,
};

}  // namespace quorvels::board
