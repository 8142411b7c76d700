// The shared object needs no entry routine of its own: loading it runs only
// the static initialisers, which do no work.
