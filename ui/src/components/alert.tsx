interface AlertProps {
  text: string;
  onDismiss: () => void;
}

/** The failure of the last action, shown until dismissed or replaced. */
export function Alert({ text, onDismiss }: AlertProps) {
  return (
    <div className="alert" role="alert">
      <strong>Something needs attention</strong>
      <p>{text}</p>
      <button type="button" className="text-button" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
