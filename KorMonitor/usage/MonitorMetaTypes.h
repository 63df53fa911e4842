#pragma once

/// Registers the value types that KorMonitor's signals carry where Qt must copy them: across
/// threads in queued connections, and into the tests' signal spies. Called once at start-up,
/// before any object sending them is made (by main() and by the test and bench mains).
void RegisterMonitorMetaTypes();
