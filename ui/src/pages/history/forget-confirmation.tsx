interface ForgetConfirmationProps {
  onKeep: () => void;
  onForget: () => void;
}

export function ForgetConfirmation({ onKeep, onForget }: ForgetConfirmationProps) {
  return (
    <>
      <h2 id="dialog-title">Forget this session?</h2>
      <p>This removes the local history and its undo ability. Your files won’t move or be deleted.</p>
      <div className="button-row">
        <button type="button" onClick={onKeep}>
          Keep history
        </button>
        <button type="button" className="primary" onClick={onForget}>
          Forget session
        </button>
      </div>
    </>
  );
}
