#pragma once
// What a send to a colleague presence shows 不在 does: asks the user, keeps
// the message in the outbox at once (it goes when the host is seen), or tries
// it as any other (20 s for a PC that is off).
enum class AbsentSend { Ask, Keep, Try };
