/*
 * Decides whether this start becomes the running instance or hands over to one. place_for gathers
 * the private folder, the socket's name and a lock file. claim then runs rounds: ask_running asks
 * a listener to show itself, and the lock is tried only when nobody answers at either socket.
 * Rounds repeat every 50 ms until a deadline, which handover_deadline counts from the process's
 * start rather than from the call.
 */
#include "framework/instance/claim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace parlandrix::framework::instance {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto RETRY_PAUSE = std::chrono::milliseconds(50);

// One round of the hand-over: the socket that the lock file names, then, when nobody is there,
// this start's own. `why` names each socket that was tried and what failed there.
Answer ask_running(const Place& place, const std::string& own_path, Clock::time_point deadline,
                   std::string& why) {
    // The lock file may name a socket in another folder, written by an instance started in another
    // environment; that folder is opened so the request goes through its descriptor.
    const std::optional<std::string> recorded = recorded_socket(place.lock_file.fd.get());
    std::string recorded_why;
    if (recorded && *recorded != own_path) {
        const std::size_t slash = recorded->rfind('/');
        // A socket directly under the root, whose slash is at 0, keeps "/" as its folder rather
        // than an empty path.
        const std::string folder = slash == 0 ? "/" : recorded->substr(0, slash);
        Descriptor at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0) {
            recorded_why = "cannot open the folder of " + *recorded + ": " + system_error(errno);
        } else {
            const Answer answer = ask_to_show(at.get(), recorded->substr(slash + 1), *recorded,
                                              deadline, recorded_why);
            // Someone listening at the recorded socket ends the round, whatever they answered;
            // only when nobody is there does the round go on to this start's own socket.
            if (answer != Answer::absent) {
                why = std::move(recorded_why);
                return answer;
            }
        }
    }
    const Answer answer =
        ask_to_show(place.folder.fd.get(), place.socket_name, own_path, deadline, why);
    // When both fail, why joins both reasons with the recorded socket's first, as "cannot connect
    // to A: ...; cannot connect to B: ...".
    if (answer == Answer::absent && !recorded_why.empty()) why = recorded_why + "; " + why;
    return answer;
}

// Time since this process started, from the kernel's record of its start.
Clock::duration since_process_start() {
    std::ifstream file("/proc/self/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // The command name in parentheses may itself hold spaces or ')', so the fields are counted
    // from the last ')'.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The start time is the 22nd field; the 3rd is the first after the name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    // After the loop, field holds the 22nd field, the start in clock ticks since boot; a short
    // read leaves the stream failed, and the function gives zero.
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!fields || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    const double started = std::strtod(field.c_str(), nullptr) / ticks_per_second;
    // Both values count from boot; for example, a start at 1200 ticks with 100 per second is 12 s,
    // so at 15.5 s the elapsed time is 3.5 s.
    const double elapsed = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started;
    if (elapsed <= 0) return {};
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed));
}

}  // namespace

// Prefers the lock file beside the data folder; failing that, it uses one named after the socket
// in the private folder and records the first failure in note; when both fail, both errors are
// joined.
Result<Place> place_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder) {
    Result<Folder> folder = private_folder(places, identifier);
    if (!folder) return folder.failure();
    Place place;
    place.folder = std::move(folder).value();
    place.socket_name = socket_name(identifier, places.uid, data_folder);
    Result<LockFile> beside = open_lock_beside(data_folder);
    if (beside) {
        place.lock_file = std::move(beside).value();
        return place;
    }
    Result<LockFile> keyed =
        open_lock_file(place.folder.fd.get(), place.folder.path, place.socket_name + ".lock");
    if (!keyed) return fail(beside.error() + "; " + keyed.error());
    place.note = "the instance lock is " + keyed->path +
                 " instead of one beside the settings: " + beside.error();
    place.lock_file = std::move(keyed).value();
    return place;
}

Result<Claim> claim(Place place, Clock::time_point deadline, Clock::duration closing_wait) {
    const std::string own_path = place.folder.path + "/" + place.socket_name;
    bool closing = false;
    for (;;) {
        const Clock::time_point asked = Clock::now();
        std::string why;
        const Answer answer = ask_running(place, own_path, deadline, why);
        if (answer == Answer::shown) return Claim(HandedOver{});
        // Only the first closing answer extends the deadline, to closing_wait after that round
        // began; for example, 5 s left and a 15 s wait give asked plus 15 s.
        if (answer == Answer::closing && !closing) {
            closing = true;
            deadline = std::max(deadline, asked + closing_wait);
        }
        if (answer == Answer::absent) {
            // An empty optional means someone else holds the lock though nobody answered, so
            // another round follows.
            Result<std::optional<Lock>> lock = Lock::try_take(place.lock_file);
            if (!lock) return lock.failure();
            if (*lock) {
                Held held{std::move(**lock), std::move(place.folder), std::move(place.socket_name),
                          std::move(place.note)};
                // Best effort: without it a start of another environment cannot hand over, but
                // still never runs beside this one.
                (void)held.lock.record_socket(held.socket_path());
                return Claim(std::move(held));
            }
        }
        // Unanswered keeps the last round's reasons and whether a closing answer was seen.
        if (Clock::now() >= deadline) return Claim(Unanswered{why, closing});
        // The pause is cut to what remains, so the last round runs close to the deadline.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(RETRY_PAUSE, deadline - Clock::now()));
    }
}

Result<Claim> claim_for(const FolderPlaces& places, const std::string& identifier,
                        const std::string& data_folder, Clock::time_point deadline) {
    Result<Place> place = place_for(places, identifier, data_folder);
    if (!place) return place.failure();
    return claim(std::move(place).value(), deadline);
}

// A process that has run for 2 s gets 3 s more; one past 5 s gets now, which still allows one
// round, because claim asks before it checks the deadline. When since_process_start fails and
// gives zero, the wait is the full 5 s.
Clock::time_point handover_deadline() {
    const Clock::duration waited = since_process_start();
    return Clock::now() + (waited < HANDOVER_WAIT ? HANDOVER_WAIT - waited : Clock::duration{});
}

}  // namespace parlandrix::framework::instance
