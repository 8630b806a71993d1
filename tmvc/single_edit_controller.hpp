#pragma once

#include "tmvc/edit_controller.hpp"
#include "tmvc/modification.hpp"
#include "tmvc/selection_controller.hpp"
#include "tmvc/selection_model.hpp"

namespace tmvc {

/// The editor's controller: selection moves and editing over one model, its
/// selection and its history.
template <class Model>
class single_edit_controller : public single_selection_controller_base<Model>,
                               public std_selection_controller<single_edit_controller<Model>, Model>,
                               public std_edit_controller<single_edit_controller<Model>, Model> {
public:
    single_edit_controller(simple_single_selection_model<Model>& sel, Model& model,
                           modification_history<typename Model::char_type>& history)
        : single_selection_controller_base<Model>(sel),
          std_selection_controller<single_edit_controller, Model>(model),
          std_edit_controller<single_edit_controller, Model>(model, history)
    {
    }
    single_edit_controller(const single_edit_controller&) = delete;
    single_edit_controller& operator=(const single_edit_controller&) = delete;

    // The edit controller's members; the selection controller keeps its own
    // read-only reference to the same model.
    using std_edit_controller<single_edit_controller, Model>::model;
};

} // namespace tmvc
