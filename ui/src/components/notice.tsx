export function Notice({ text }: { text: string }) {
  return (
    <div className="notice" role="status">
      {text}
    </div>
  );
}
