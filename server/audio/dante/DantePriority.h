#pragma once
// Raises the calling thread to real-time scheduling for the Dante period loop: one step above
// its present real-time priority, or the lowest SCHED_FIFO priority from a normal policy. Without
// root it changes nothing and says so on standard error; a refused change is reported there too.
// name: used in the warning only; null reads "The application".
void setDantePriority(const char* name);
