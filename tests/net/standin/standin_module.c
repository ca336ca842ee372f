/* A module that only forwards exports (see its generated .def file). */
int standin_module_marker;
