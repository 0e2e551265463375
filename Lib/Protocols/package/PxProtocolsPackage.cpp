// The protocol package as a whole: the place where the package's units are started in package
// order when the library loads, and stopped when it unloads.
