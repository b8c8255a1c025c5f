/*
 * Routes a named command from the page to one of seven handlers. The three key commands are posted
 * to their own queues as closures that hold a shared reference to the credential store, so the
 * store outlives the services while a command still runs. Saves and clears share one queue, and
 * reads have a queue of their own. The four stream commands go to the service runtime, which
 * runtime() builds on first use. The destructor closes both queues before giving up the runtime.
 */
#include "app/dispatch_command.hpp"

#include <string_view>

#include "service/api_key.hpp"
#include "service/command_records.hpp"
#include "service/service_commands.hpp"

namespace parlandrix::app {

using namespace std::string_view_literals;

// Changes are shut down before reads. Each shutdown waits at most its grace period for a running
// command, so neither can block the exit on an unanswered prompt.
CommandServices::~CommandServices() {
    key_changes_.shutdown();
    key_reads_.shutdown();
    // A service command can wait on an unlock prompt inside load_api_key, where no join ever ends,
    // and the I/O thread can be busy for seconds when many answers land at once: the runtime's
    // threads are left to the end of the process, which leaves without the libraries' clean-up, so
    // they never race it. Their answers are dropped by then.
    (void)runtime_.release();
}

service::ServiceRuntime& CommandServices::runtime() {
    // call_once makes concurrent first calls build a single runtime from the store and the options
    // given at construction.
    std::call_once(started_, [this] {
        runtime_ = std::make_unique<service::ServiceRuntime>(*store_, options_);
    });
    return *runtime_;
}

namespace {

enum class Command {
    none,
    has_api_key,
    save_api_key,
    clear_api_key,
    create_stream,
    delete_stream,
    translate_frame,
    keepalive_stream,
};

// Switches on the length first, so at most three comparisons are made. "clear_api_key" has 13
// characters and is tested against the three names of that length. Every other name, the empty one
// included, gives none.
Command command_named(std::string_view name) {
    switch (name.size()) {
        case 11:
            return name == "has_api_key"sv ? Command::has_api_key : Command::none;
        case 12:
            return name == "save_api_key"sv ? Command::save_api_key : Command::none;
        case 13:
            if (name == "clear_api_key"sv) return Command::clear_api_key;
            if (name == "create_stream"sv) return Command::create_stream;
            if (name == "delete_stream"sv) return Command::delete_stream;
            return Command::none;
        case 15:
            return name == "translate_frame"sv ? Command::translate_frame : Command::none;
        case 16:
            return name == "keepalive_stream"sv ? Command::keepalive_stream : Command::none;
        default:
            return Command::none;
    }
}

// A failed status answers with its failure, and success answers with the JSON text null.
service::CommandResult null_or_failure(const Status& status) {
    if (!status) return status.failure();
    return std::string("null");
}

// The stored flag is answered as the JSON text true or false.
service::CommandResult boolean_or_failure(const Result<bool>& saved) {
    if (!saved) return saved.failure();
    return std::string(*saved ? "true" : "false");
}

}  // namespace

bool dispatch_command(CommandServices& services, framework::Invocation& invocation) {
    const Command command = command_named(invocation.command);
    service::Responder& respond = invocation.responder;
    // Each closure captures this pointer by value, which keeps the store alive until the command
    // has run.
    const std::shared_ptr<service::CredentialStore>& store = services.shared_credentials();
    switch (command) {
        case Command::none:
            return false;
        case Command::has_api_key:
            services.key_reads().post(
                [store]() { return boolean_or_failure(service::has_api_key(*store)); },
                std::move(respond));
            return true;
        case Command::save_api_key: {
            // The argument is checked on the calling thread, so a missing or wrong apiKey is
            // answered at once and never queued.
            Result<std::string> key =
                service::take_string_argument(invocation.args, invocation.command, "apiKey");
            if (!key) {
                respond(key.failure());
                return true;
            }
            services.key_changes().post(
                [store, key = std::move(*key)]() {
                    return null_or_failure(service::save_api_key(*store, key));
                },
                std::move(respond));
            return true;
        }
        case Command::clear_api_key:
            services.key_changes().post(
                [store]() { return null_or_failure(service::clear_api_key(*store)); },
                std::move(respond));
            return true;
        case Command::create_stream:
            // The first of these four commands starts the runtime through runtime().
            service::create_stream(services.runtime(), std::move(invocation.args),
                                   std::move(respond));
            return true;
        case Command::delete_stream:
            service::delete_stream(services.runtime(), std::move(invocation.args),
                                   std::move(respond));
            return true;
        case Command::translate_frame:
            service::translate_frame(services.runtime(), std::move(invocation.args),
                                     std::move(respond));
            return true;
        case Command::keepalive_stream:
            service::keepalive_stream(services.runtime(), std::move(invocation.args),
                                      std::move(respond));
            return true;
    }
    // Reached only by a Command value outside the listed enumerators.
    return false;
}

}  // namespace parlandrix::app
