import type { ReactNode } from "react";

interface LocationButtonProps {
  icon: ReactNode;
  label: string;
  chosen: boolean;
  disabled: boolean;
  onClick: () => void;
}

export function LocationButton({ icon, label, chosen, disabled, onClick }: LocationButtonProps) {
  return (
    <button
      type="button"
      className={chosen ? "location chosen" : "location"}
      disabled={disabled}
      onClick={onClick}
    >
      <span className="location-icon">{icon}</span>
      <strong>{label}</strong>
    </button>
  );
}
