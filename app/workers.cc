/*
 * Builds the program's routines: with no routine set, every search and resolution goes to
 * `service`.
 */
#include "app/workers.h"

#include "app/qt_user_interaction.h"

namespace vellox::app {

TabRoutines MakeTabRoutines(search::SearchService& service) {
  TabRoutines routines;
  routines.service = &service;
  routines.user = &DesktopUserInteraction();
  return routines;
}

}  // namespace vellox::app
