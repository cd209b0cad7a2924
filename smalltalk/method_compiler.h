// The method compiler: reads the source of one method of a file-in's method
// section and checks it as a Smalltalk compiler would before the method is
// installed.
//
// Beyond the syntax (parser.h), every name the method uses must be declared:
// an argument or temporary of the method or of a block around the use, a
// pseudo-variable (self, super, thisContext, nil, true, false), an instance
// variable of the class or its superclasses (instance side), a class
// variable of the class or its superclasses, on the class side the variables
// every class has as an object, or a global: a class of the image, the file-in's
// own classes included. A capitalised name that is none of these is a global
// looked up when the method runs, as the Smalltalk side does; a lowercase one
// is an undeclared variable, and a fault.
//
// Also faults: an assignment to an argument (of the method or of a block), an
// argument or temporary declared twice in one scope, a pseudo-variable used
// as a name. Each fault names its place in the file.
#pragma once

#include <string>

#include "smalltalk/chunk_reader.h"
#include "smalltalk/image.h"

namespace fewn::smalltalk::filein {

struct CompiledMethod {
  std::string selector;  // "at:put:"
  std::string pattern;   // "at: index put: value"
};

// Compiles the method whose source is `chunk` for the class `cls` of `image`,
// on its instance side or its class side.
CompiledMethod CompileMethod(const Chunk& chunk, const Image& image, const Class& cls, bool instance_side);

}  // namespace fewn::smalltalk::filein
