import type { Plan } from "../../lib/records";
import { isUndoPlan } from "../../lib/records";

/** The texts that differ between an organise plan and an undo plan. */
export interface PlanWording {
  heading: string;
  lead: string;
  destinationHeader: string;
  verb: string;
  action: string;
  confirmTitle: string;
  confirmButton: string;
}

const organise: PlanWording = {
  heading: "Review moves",
  lead: "Review the plan. Uncheck anything you’d like to keep in place.",
  destinationHeader: "PROPOSED DESTINATION",
  verb: "zelk away",
  action: "Zelk away",
  confirmTitle: "Ready to zelk these away?",
  confirmButton: "Confirm moves",
};

const undo: PlanWording = {
  heading: "Review undo",
  lead: "Review the original paths before restoring.",
  destinationHeader: "ORIGINAL DESTINATION",
  verb: "restore",
  action: "Restore",
  confirmTitle: "Restore these files?",
  confirmButton: "Restore files",
};

export function planWording(plan: Plan): PlanWording {
  return isUndoPlan(plan) ? undo : organise;
}
