#include "addin/forward/ChangeEntries.h"
// Bodies follow; the declarations are what the walk compiles against.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace fewn::addin::ChangeEntries {

std::u16string EscapeForSmalltalk(std::u16string_view text) { return {}; }

std::u16string EscapeStringLiteral(std::u16string_view text) { return {}; }

std::u16string EscapeChunkText(std::u16string_view text) { return {}; }

std::u16string QuoteText(std::u16string_view text) { return {}; }

std::u16string DefaultPackagePiece(std::u16string_view application) { return {}; }

std::u16string PackagePiece(int16_t category, bool comment_only) { return {}; }

std::u16string ClassPiece(int16_t class_index, bool comment_only) { return {}; }

std::u16string OwnerLine(int16_t class_index) { return {}; }

std::u16string ClassCommentPiece(int16_t class_index) { return {}; }

std::u16string MoveClassPiece(int16_t class_index, std::u16string_view package) { return {}; }

std::u16string SuperclassPiece(int16_t class_index, std::u16string_view superclass_name) { return {}; }

std::u16string VariablePiece(Member member) { return {}; }

std::u16string VariableDeclarationPiece(std::u16string_view variable_name, bool instance_side,
                                        int16_t class_index) {
  return {};
}

std::u16string GetterPiece(Member member) { return {}; }

std::u16string SetterPiece(Member member) { return {}; }

std::u16string AdderPiece(Member member) { return {}; }

std::u16string RemoverPiece(Member member) { return {}; }

std::u16string MethodSectionHeader(bool instance_side, bool is_public, std::u16string_view class_name) {
  return {};
}

std::u16string CategorizeLine(std::u16string_view selector, bool instance_side, std::u16string_view category,
                              std::u16string_view class_name) {
  return {};
}

std::u16string MethodsForHeader(std::u16string_view category, bool instance_side,
                                std::u16string_view class_name) {
  return {};
}

std::u16string MethodPiece(int16_t operation, bool comment_only, bool documentation_only) { return {}; }

std::u16string MethodCategoryPiece(int16_t operation) { return {}; }

std::u16string MethodSource(int16_t operation, bool documentation_only) { return {}; }

std::u16string MethodCommentLine(int16_t operation, bool documentation_only) { return {}; }

std::u16string MethodCommentText(int16_t operation, bool quote, bool documentation_only, bool header) {
  return {};
}

std::u16string ReturnClassPart(int16_t operation) { return {}; }

std::u16string ParametersPart(int16_t operation) { return {}; }

std::u16string InterfaceStartPiece(int16_t class_index) { return {}; }

std::u16string AttributeSpecPiece(int16_t attribute) { return {}; }

std::u16string ActionSpecPiece(int16_t operation) { return {}; }

std::u16string EventSpecPiece(int16_t operation) { return {}; }

std::u16string InterfaceEndPiece(int16_t class_index) { return {}; }

std::u16string ParameterList(int16_t operation) { return {}; }

}  // namespace fewn::addin::ChangeEntries
