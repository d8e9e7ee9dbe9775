// The origin collector; filled in by the run flow.
namespace kip {}
